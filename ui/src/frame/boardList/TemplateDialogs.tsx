// "Save as Template" and "New Board from Template".
import { useEffect, useRef, useState } from "react";
import { errorMessageOf } from "../../platform/errors";
import type { Board, BoardData, Element } from "../../platform/schemas";
import { Storage } from "../../platform/storage";
import { boardNameProblem, withoutControlCharacters } from "../../platform/validation";
import { Button } from "../kit/Button";
import { Input } from "../kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { fitOnceOpened } from "../boards/fitOnOpen";
import { frameBoards } from "../shell/frameBoards";
import { useAppStore } from "../stores/appStore";
import { boardNameFromTemplate, copyWithFreshIds, templateElements, templateSummary } from "./templateCopy";

async function refreshAfterWrite(): Promise<void> {
  try {
    await frameBoards().reloadBoardList("useBoardTemplates");
  } catch (e) {
    console.error("[useBoardTemplates] board list refresh failed after a successful write", e);
  }
}

// Writes the copy into a new board; a failed write removes the board it made.
async function createWithElements(name: string, elements: unknown[], isTemplate: boolean): Promise<Board> {
  const created = await frameBoards().createNewBoard(withoutControlCharacters(name).trim() || "Untitled", { isTemplate });
  try {
    const doc: BoardData = { board: { ...created, isTemplate }, elements: elements as Element[] };
    await frameBoards().saveBoardDocument(doc);
  } catch (e) {
    await Storage.deleteBoard(created.id).catch(() => {});
    throw e;
  }
  return created;
}

export async function saveAsTemplate(board: Board, name: string): Promise<Board> {
  const doc = await Storage.getBoard(board.id).catch(() => null);
  if (!doc) throw new Error(`Board ${board.id} could not be loaded`);
  const created = await createWithElements(name, templateElements(doc.elements), true);
  await refreshAfterWrite();
  return created;
}

export async function boardFromTemplate(template: Board): Promise<Board> {
  const doc = await Storage.getBoard(template.id).catch(() => null);
  if (!doc) throw new Error(`Template ${template.id} could not be loaded`);
  const created = await createWithElements(boardNameFromTemplate(template.name), copyWithFreshIds(doc.elements), false);
  await refreshAfterWrite();
  if (await frameBoards().loadBoardData(created.id)) fitOnceOpened(created.id);
  return created;
}

export function SaveAsTemplateDialog({ board, onClose }: { board: Board | null; onClose(): void }) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (board) {
      setName(board.name + " Template");
      setError(null);
    }
  }, [board]);
  const save = async () => {
    if (!board || saving) return;
    const typed = name.trim();
    const problem = boardNameProblem(typed);
    if (problem) {
      setError(problem || "Invalid template name");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await saveAsTemplate(board, typed);
      onClose();
      // The dialog closes on success; without a word the user cannot tell it did anything.
      ToastService.success("Template Saved", `"${typed}" is listed under New Board › From Template.`);
    } catch (e) {
      setError(errorMessageOf(e, "") || "Failed to save template");
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog open={!!board} onOpenChange={(o) => !o && onClose()}>
      <DialogContent size="small" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Save as Template</DialogTitle>
          <DialogClose />
        </DialogHeader>
        <DialogBody>
          <label className="mb-1 block text-sm font-medium" htmlFor="template-name">
            Template name
          </label>
          <Input
            id="template-name"
            value={name}
            placeholder="Enter template name"
            hasError={!!error}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void save();
              }
            }}
          />
          {error && (
            <p role="alert" className="mt-1 text-xs text-error">
              {error}
            </p>
          )}
          <p className="mt-3 text-xs text-text-secondary">
            Images are saved as empty placeholders, so the template keeps the layout without copying any image files.
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving..." : "Save Template"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function TemplatePickerDialog({ open, onOpenChange }: { open: boolean; onOpenChange(o: boolean): void }) {
  const templates = useAppStore((s) => s.templates);
  const [summaries, setSummaries] = useState<Record<string, string>>({});
  const busy = useRef(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    setError(null);
    let live = true;
    for (const t of templates) {
      Storage.getBoard(t.id).then(
        (doc) => live && setSummaries((s) => ({ ...s, [t.id]: templateSummary(doc.elements) })),
        () => {},
      );
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const choose = async (t: Board) => {
    if (busy.current) return;
    busy.current = true;
    try {
      await boardFromTemplate(t);
      onOpenChange(false);
    } catch (e) {
      setError(errorMessageOf(e, "") || "Failed to create board");
    } finally {
      busy.current = false;
    }
  };
  const remove = async (t: Board) => {
    if (busy.current) return;
    busy.current = true;
    try {
      await Storage.deleteBoard(t.id);
      await refreshAfterWrite();
    } catch {
      ToastService.error("Failed to delete template", "Please try again.");
    } finally {
      busy.current = false;
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="small" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>New Board from Template</DialogTitle>
          <DialogClose />
        </DialogHeader>
        <DialogBody>
          {templates.length === 0 ? (
            <p className="text-sm text-text-secondary">No templates yet. Open a board, then choose “Save as Template” from its menu to reuse its layout.</p>
          ) : (
            <ul className="flex flex-col gap-1">
              {templates.map((t, i) => (
                <li key={t.id} className="flex items-center gap-2 rounded-md border border-border-light p-2">
                  <button
                    type="button"
                    data-initial-focus={i === 0 ? "" : undefined}
                    aria-label={t.name}
                    aria-describedby={`summary-${t.id}`}
                    className="min-w-0 flex-1 text-left"
                    onClick={() => void choose(t)}
                  >
                    <span className="block truncate text-sm font-medium">{t.name}</span>
                    <span id={`summary-${t.id}`} className="block text-xs text-text-secondary">
                      {summaries[t.id] ?? ""}
                    </span>
                  </button>
                  <Button size="sm" variant="ghost" aria-label={`Delete template ${t.name}`} onClick={() => void remove(t)}>
                    Delete
                  </Button>
                </li>
              ))}
            </ul>
          )}
          {error && (
            <p role="alert" className="mt-2 text-xs text-error">
              {error}
            </p>
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
