// The link, title and colour dialogs and the host that opens them from the editor's hooks.
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import * as L from "lucide-react";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { Input, Label } from "../../frame/kit/controls";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../../frame/stores/appStore";
import { boardStore } from "../../board/boardStore";
import { useEditor } from "../../board/EditorProvider";
import type { BoardElement, LinkElement, SwatchElement } from "../../board/schema";
import {
  acceptPreview,
  boardChoicePlaceholder,
  boardChoices,
  EXAMPLE_URL,
  formOfLink,
  LINK_ICONS,
  linkPatch,
  previewTooLarge,
  saveTitle,
  savedHex,
  TEXT_MAX,
  typedHex,
  updateSwatchColor,
  validateLink,
  type LinkErrors,
  type LinkForm,
  type PreviewRefusal,
} from "./logic";

const ICON_GLYPHS: Record<string, L.LucideIcon> = {
  paintBrush: L.Paintbrush,
  palette: L.Palette,
  pencil: L.Pencil,
  ruler: L.Ruler,
  swatchbook: L.SwatchBook,
  camera: L.Camera,
  image: L.Image,
  images: L.Images,
  film: L.Film,
  video: L.Video,
  tree: L.TreePine,
  mountain: L.Mountain,
  cloud: L.Cloud,
  sun: L.Sun,
  moon: L.Moon,
  water: L.Waves,
  leaf: L.Leaf,
  user: L.User,
  users: L.Users,
  heart: L.Heart,
  star: L.Star,
  home: L.House,
  book: L.Book,
  music: L.Music,
  coffee: L.Coffee,
  lightbulb: L.Lightbulb,
  gem: L.Gem,
  gift: L.Gift,
  clock: L.Clock,
  calendar: L.Calendar,
  map: L.Map,
  globe: L.Globe,
  bolt: L.Zap,
  fire: L.Flame,
  magic: L.WandSparkles,
  infinity: L.Infinity,
  compass: L.Compass,
  search: L.Search,
  tag: L.Tag,
  folder: L.Folder,
  bookmark: L.Bookmark,
  link: L.Link,
  paperclip: L.Paperclip,
};

const colorTarget = createStore<{ swatch: SwatchElement | null }>(() => ({ swatch: null }));
export const openColorDialog = (swatch: SwatchElement | null) => colorTarget.setState({ swatch });

export function TitleEditorModal({ element, onSave, onClose }: { element: BoardElement | null; onSave(text: string): void; onClose(): void }) {
  const current = element && "title" in element && typeof element.title === "string" ? element.title : "";
  const [text, setText] = useState(current);
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (document.activeElement !== field.current) setText(current);
  }, [element?.id, current]);
  return (
    <Dialog open={!!element} onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        size="small"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          field.current?.focus();
          if (current) field.current?.select();
        }}
      >
        <DialogHeader>
          <DialogTitle>{current ? "Edit Title" : "Add Title"}</DialogTitle>
          <DialogDescription className="sr-only">The caption shown with the element.</DialogDescription>
          <DialogClose />
        </DialogHeader>
        <form
          id="title-editor-form"
          onSubmit={(e) => {
            e.preventDefault();
            onSave(text);
          }}
        >
          <DialogBody className="flex flex-col gap-2">
            <Label htmlFor="element-title">Title</Label>
            <Input
              ref={field}
              id="element-title"
              placeholder="Enter title..."
              autoComplete="off"
              maxLength={TEXT_MAX}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </DialogBody>
        </form>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" form="title-editor-form">
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function HexColorDialog({ color, open, onSave, onClose }: { color: string; open: boolean; onSave(color: string): void; onClose(): void }) {
  const [text, setText] = useState(color);
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (open) setText(color);
  }, [open, color]);
  const valid = typedHex(text);
  const save = () => {
    if (valid) onSave(savedHex(valid));
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        size="small"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          field.current?.focus();
          field.current?.select();
        }}
      >
        <DialogHeader>
          <DialogTitle>Edit Color</DialogTitle>
          <DialogDescription className="sr-only">Enter a hex color value to update the swatch color</DialogDescription>
          <DialogClose />
        </DialogHeader>
        <DialogBody className="flex flex-col gap-2">
          <div className="flex items-center gap-3">
            <div data-testid="color-preview" className="h-10 w-10 shrink-0 rounded border border-border-light" style={{ background: valid ?? color }} />
            <Input
              ref={field}
              aria-label="Hex color value"
              placeholder="#000000"
              maxLength={9}
              className="font-mono"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  save();
                }
              }}
            />
          </div>
          {text.trim() && !valid ? <p className="text-sm text-error">Enter a valid hex color (e.g. #FF0000, #f00)</p> : null}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={save} disabled={!valid}>
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

interface LinkModalProps {
  link: LinkElement | null;
  boards: readonly { id: string; name: string }[];
  currentBoardId: string | null;
  onSave(form: LinkForm): void;
  onClose(): void;
  onError?(title: string, message: string): void;
}

type SetLinkForm = (patch: Partial<LinkForm>, field?: keyof LinkErrors) => void;

// The form of the link being edited, its errors and the filter over the target boards; they start
// again when another link is edited.
function useLinkForm(link: LinkElement | null, boards: LinkModalProps["boards"], currentBoardId: string | null) {
  const [form, setForm] = useState<LinkForm | null>(link ? formOfLink(link) : null);
  const [errors, setErrors] = useState<LinkErrors>({});
  const [filter, setFilter] = useState("");
  useEffect(() => {
    setForm(link ? formOfLink(link) : null);
    setErrors({});
    setFilter("");
  }, [link?.id]);
  const others = useMemo(() => boardChoices(boards, currentBoardId, ""), [boards, currentBoardId]);
  const matching = useMemo(() => boardChoices(boards, currentBoardId, filter), [boards, currentBoardId, filter]);
  return { form, setForm, errors, setErrors, filter, setFilter, others, matching };
}

// A chosen preview picture read into the form, or refused with a message when it is too large or
// cannot be read.
function previewChooser(
  fileInput: { current: HTMLInputElement | null },
  set: SetLinkForm,
  onError: LinkModalProps["onError"],
): (file: File | undefined) => void {
  const refuse = (r: PreviewRefusal) => {
    if (onError) onError(r.title, r.message);
    else console.error(`[PreviewSection] ${r.title}: ${r.message}`);
  };
  return (file) => {
    const input = fileInput.current;
    if (!file) return;
    const big = previewTooLarge(file.size);
    if (big) {
      refuse(big);
      if (input) input.value = "";
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      const r = acceptPreview(String(reader.result ?? ""));
      if ("src" in r) set({ image: r.src });
      else refuse(r);
    };
    reader.onerror = () => refuse({ title: "Failed to read image", message: "Unable to read the image file. Please try again or choose a different file." });
    reader.readAsDataURL(file);
    if (input) input.value = "";
  };
}

function LinkTypeChoice({ form, onChoose }: { form: LinkForm; onChoose(t: LinkForm["linkType"]): void }) {
  return (
    <div className="flex flex-col gap-2">
      <Label>Link Type</Label>
      <div role="radiogroup" aria-label="Link Type" className="flex gap-2">
        {(["board", "url"] as const).map((t) => (
          <Button
            key={t}
            type="button"
            role="radio"
            aria-checked={form.linkType === t}
            data-testid={`linkType-${t}`}
            size="sm"
            variant={form.linkType === t ? "primary" : "outline"}
            onClick={() => onChoose(t)}
          >
            {t === "board" ? "Board Link" : "Web URL"}
          </Button>
        ))}
      </div>
    </div>
  );
}

interface TargetBoardFieldProps {
  form: LinkForm;
  filter: string;
  others: readonly { id: string; name: string }[];
  matching: readonly { id: string; name: string }[];
  set: SetLinkForm;
  onFilter(text: string): void;
  error: ReactNode;
}

function TargetBoardField({ form, filter, others, matching, set, onFilter, error }: TargetBoardFieldProps) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor="link-target">Target Board</Label>
      <Input aria-label="Filter boards" placeholder="Filter boards..." value={filter} onChange={(e) => onFilter(e.target.value)} />
      <select
        id="link-target"
        data-testid="link-target"
        className="h-9 rounded-md border border-border-control bg-surface px-2 text-sm text-text-primary disabled:opacity-60"
        disabled={others.length === 0}
        value={form.targetBoardId}
        onChange={(e) => set({ targetBoardId: e.target.value }, "targetBoardId")}
      >
        <option value="" disabled>
          {boardChoicePlaceholder(others.length, matching.length, filter)}
        </option>
        {matching.map((b) => (
          <option key={b.id} value={b.id}>
            {b.name}
          </option>
        ))}
        {form.targetBoardId && !matching.some((b) => b.id === form.targetBoardId)
          ? others
              .filter((b) => b.id === form.targetBoardId)
              .map((b) => (
                <option key={b.id} value={b.id}>
                  {b.name}
                </option>
              ))
          : null}
      </select>
      {error}
    </div>
  );
}

function PreviewIconPicker({ form, set }: { form: LinkForm; set: SetLinkForm }) {
  const Chosen = form.icon ? ICON_GLYPHS[form.icon] : null;
  return (
    <>
      <div data-testid="icon-picker-grid" role="listbox" aria-label="Select an icon" className="grid max-h-[120px] grid-cols-10 gap-1 overflow-y-auto">
        {LINK_ICONS.map(([id, name]) => {
          const Glyph = ICON_GLYPHS[id];
          return (
            <button
              key={id}
              type="button"
              role="option"
              aria-label={name}
              aria-selected={form.icon === id}
              title={name}
              className={`flex h-8 w-8 items-center justify-center rounded ${form.icon === id ? "bg-primary text-white" : "hover:bg-surface-hover"}`}
              onClick={() => set({ icon: id })}
            >
              <Glyph size={16} aria-hidden />
            </button>
          );
        })}
      </div>
      {Chosen ? (
        <div data-testid="preview-icon-display" className="flex items-center gap-2">
          <Chosen size={24} aria-hidden />
          <span className="text-sm">{LINK_ICONS.find(([id]) => id === form.icon)?.[1]}</span>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            aria-label="Remove preview icon"
            onClick={() => set({ previewType: "none", icon: null, image: null })}
          >
            Remove
          </Button>
        </div>
      ) : null}
    </>
  );
}

interface PreviewUploadProps {
  form: LinkForm;
  set: SetLinkForm;
  fileInput: { current: HTMLInputElement | null };
  choose(file: File | undefined): void;
}

function PreviewUpload({ form, set, fileInput, choose }: PreviewUploadProps) {
  return form.image ? (
    <div data-testid="preview-image-display" className="flex items-center gap-2">
      <img src={form.image} alt="" className="h-12 w-12 rounded object-cover" />
      <span className="text-sm">Image selected</span>
      <Button type="button" size="sm" variant="ghost" aria-label="Remove preview image" onClick={() => set({ image: null })}>
        Remove
      </Button>
    </div>
  ) : (
    <label className="flex cursor-pointer items-center justify-center rounded-md border border-dashed border-border-medium p-4 text-sm">
      Choose Image
      <input ref={fileInput} data-testid="preview-image-input" type="file" accept="image/*" className="hidden" onChange={(e) => choose(e.target.files?.[0])} />
    </label>
  );
}

function PreviewImageField({ form, set, fileInput, choose }: PreviewUploadProps) {
  return (
    <fieldset className="flex flex-col gap-2" aria-label="Preview Image">
      <legend className="mb-2 text-sm font-medium text-text-primary">Preview Image</legend>
      <div role="radiogroup" aria-label="Preview type" className="flex gap-2">
        {(["none", "icon", "upload"] as const).map((t) => (
          <Button
            key={t}
            type="button"
            role="radio"
            id={`previewType-${t}`}
            aria-checked={form.previewType === t}
            size="sm"
            variant={form.previewType === t ? "primary" : "outline"}
            onClick={() => set(t === "none" ? { previewType: t, icon: null, image: null } : { previewType: t })}
          >
            {t === "none" ? "None" : t === "icon" ? "Icon" : "Upload"}
          </Button>
        ))}
      </div>
      {form.previewType === "icon" ? <PreviewIconPicker form={form} set={set} /> : null}
      {form.previewType === "upload" ? <PreviewUpload form={form} set={set} fileInput={fileInput} choose={choose} /> : null}
    </fieldset>
  );
}

export function LinkEditorModal({ link, boards, currentBoardId, onSave, onClose, onError }: LinkModalProps) {
  const { form, setForm, errors, setErrors, filter, setFilter, others, matching } = useLinkForm(link, boards, currentBoardId);
  const labelField = useRef<HTMLInputElement | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  if (!link || !form) return <Dialog open={false}>{null}</Dialog>;

  const set: SetLinkForm = (patch, field) => {
    setForm((f) => (f ? { ...f, ...patch } : f));
    if (field && errors[field]) setErrors((e) => ({ ...e, [field]: undefined }));
  };
  const choose = previewChooser(fileInput, set, onError);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const found = validateLink(form);
    setErrors(found);
    if (Object.keys(found).length === 0) onSave(form);
  };
  const onFilter = (text: string) => {
    setFilter(text);
    const now = boardChoices(boards, currentBoardId, text);
    if (form.targetBoardId && now.length > 0 && !now.some((b) => b.id === form.targetBoardId)) set({ targetBoardId: "" });
  };
  const chooseType = (t: LinkForm["linkType"]) => {
    if (form.linkType === t) return;
    set({ linkType: t });
    setErrors({});
    setFilter("");
  };
  const error = (k: keyof LinkErrors) =>
    errors[k] ? (
      <p className="text-sm text-error" data-testid={`error-${k}`}>
        {errors[k]}
      </p>
    ) : null;

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        size="medium"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          labelField.current?.focus();
          if (form.label === "New Link") labelField.current?.select();
        }}
      >
        <DialogHeader>
          <DialogTitle>Edit Link</DialogTitle>
          <DialogDescription className="sr-only">Where the link goes, its label and its preview picture.</DialogDescription>
          <DialogClose />
        </DialogHeader>
        <form id="link-editor-form" onSubmit={submit} noValidate>
          <DialogBody className="flex flex-col gap-4">
            <LinkTypeChoice form={form} onChoose={chooseType} />
            <div className="flex flex-col gap-2">
              <Label htmlFor="link-label">Label</Label>
              <Input
                ref={labelField}
                id="link-label"
                placeholder="Enter link label"
                maxLength={TEXT_MAX}
                value={form.label}
                hasError={!!errors.label}
                onChange={(e) => set({ label: e.target.value }, "label")}
              />
              {error("label")}
            </div>
            {form.linkType === "board" ? (
              <TargetBoardField form={form} filter={filter} others={others} matching={matching} set={set} onFilter={onFilter} error={error("targetBoardId")} />
            ) : (
              <div className="flex flex-col gap-2">
                <Label htmlFor="link-url">URL</Label>
                <Input
                  id="link-url"
                  type="url"
                  placeholder={EXAMPLE_URL}
                  value={form.url}
                  hasError={!!errors.url}
                  onChange={(e) => set({ url: e.target.value }, "url")}
                />
                {error("url")}
              </div>
            )}
            <PreviewImageField form={form} set={set} fileInput={fileInput} choose={choose} />
          </DialogBody>
        </form>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" form="link-editor-form">
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// The dialogs over the board view, opened through the editor.
export function EditorDialogs() {
  const link = useStore(boardStore, (s) => s.editingLink);
  const title = useStore(boardStore, (s) => s.editingTitle);
  const swatch = useStore(colorTarget, (s) => s.swatch);
  const boards = useStore(appStore, (s) => s.boards);
  const currentId = useStore(boardStore, (s) => s.currentBoard?.id ?? null);
  const editor = useEditor();
  useEffect(
    () =>
      editor.register({
        openLinkDialog: (l) => boardStore.getState().setEditingLink(l),
        openTitleDialog: (el) => boardStore.getState().setEditingTitle(el),
        openColorDialog: (el) => openColorDialog(el.type === "swatch" ? el : null),
      }),
    [editor],
  );
  return (
    <>
      <LinkEditorModal
        link={link}
        boards={boards}
        currentBoardId={currentId}
        onClose={() => boardStore.getState().setEditingLink(null)}
        onError={(t, m) => ToastService.error(t, m)}
        onSave={(form) => {
          const s = boardStore.getState();
          if (link && s.elements.some((e) => e.id === link.id)) s.updateElement(link.id, linkPatch(form));
          s.setEditingLink(null);
        }}
      />
      <TitleEditorModal
        element={title}
        onClose={() => boardStore.getState().setEditingTitle(null)}
        onSave={(text) => {
          if (title) saveTitle(boardStore, title.id, text);
          boardStore.getState().setEditingTitle(null);
        }}
      />
      <HexColorDialog
        open={!!swatch}
        color={swatch?.color ?? "#000000"}
        onClose={() => openColorDialog(null)}
        onSave={(c) => {
          if (swatch && boardStore.getState().elements.some((e) => e.id === swatch.id)) updateSwatchColor(boardStore, swatch.id, c);
          openColorDialog(null);
        }}
      />
    </>
  );
}
