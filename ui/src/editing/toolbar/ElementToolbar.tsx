// The element toolbar: one button per creation tool, Export and the collapse handle, floating at
// the top of the canvas (a bar along the bottom on narrow windows). Other features drive it with
// the document events `tobrel:toolbar-tool` and `tobrel:trigger-image-upload`.
import { ChevronDown, ChevronLeft, ChevronRight, ChevronUp, Columns3, Download, Image, Link2, ListTodo, Palette, Spline, StickyNote } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useBoardStore, canEdit } from "../../board/boardStore";
import { addChosenImages, runTool, TOOL_IDS, type ToolId } from "../creation";
import { TOOLBAR_TOOL, TRIGGER_IMAGE_UPLOAD } from "../../board/editor";
import { useEditor } from "../../board/EditorProvider";
import { useIsNarrow } from "../../frame/kit/hooks";
import { Kbd, Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { cn } from "../../frame/kit/cn";

export const TOOLS: { id: ToolId; label: string; hint: string; kind: "add" | "toggle"; icon: ReactNode }[] = [
  { id: "note", label: "Note", hint: "N", kind: "add", icon: <StickyNote size={16} aria-hidden /> },
  { id: "todo", label: "Todo", hint: "T", kind: "add", icon: <ListTodo size={16} aria-hidden /> },
  { id: "swatch", label: "Swatch", hint: "S", kind: "add", icon: <Palette size={16} aria-hidden /> },
  { id: "column", label: "Column", hint: "C", kind: "add", icon: <Columns3 size={16} aria-hidden /> },
  { id: "link", label: "Link", hint: "K", kind: "add", icon: <Link2 size={16} aria-hidden /> },
  { id: "connector", label: "Connector", hint: "J", kind: "toggle", icon: <Spline size={16} aria-hidden /> },
  { id: "image", label: "Image", hint: "I", kind: "add", icon: <Image size={16} aria-hidden /> },
];

export const COLLAPSED_KEY = "tobrel-toolbar-collapsed";
function readCollapsed(): boolean {
  try {
    const v = JSON.parse(localStorage.getItem(COLLAPSED_KEY) ?? "false");
    return v === true;
  } catch {
    return false;
  }
}
function writeCollapsed(v: boolean): void {
  try {
    localStorage.setItem(COLLAPSED_KEY, JSON.stringify(v));
  } catch {
    // The state only lasts this session then.
  }
}

// How many toolbars are mounted: the canvas menu on empty board is offered while one is.
let mounted = 0;
export const toolbarMounted = () => mounted > 0;

// A detail that is not a record, an unknown tool, or a position that is not two finite numbers is ignored.
export function parseToolDetail(detail: unknown): { toolId: ToolId | "export"; position?: { x: number; y: number } } | null {
  if (typeof detail !== "object" || detail === null || Array.isArray(detail)) return null;
  const d = detail as Record<string, unknown>;
  const id = d.toolId;
  if (typeof id !== "string" || !(id === "export" || (TOOL_IDS as readonly string[]).includes(id))) return null;
  if (d.position === undefined) return { toolId: id as ToolId | "export" };
  const p = d.position as Record<string, unknown> | null;
  if (typeof p !== "object" || p === null || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  return { toolId: id as ToolId | "export", position: { x: p.x as number, y: p.y as number } };
}

export function ElementToolbar() {
  const editor = useEditor();
  const board = useBoardStore((s) => s.currentBoard);
  const editable = useBoardStore((s) => canEdit(s));
  const count = useBoardStore((s) => s.elements.length);
  const connectorOn = useBoardStore((s) => s.canvasMode === "connector-drawing");
  const narrow = useIsNarrow();
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const fileInput = useRef<HTMLInputElement>(null);
  const row = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ left: false, right: false });
  const disabled = !board || !editable;
  const exportDisabled = !board || count === 0;
  const state = useRef({ disabled, exportDisabled, editable });
  state.current = { disabled, exportDisabled, editable };

  useEffect(() => {
    mounted++;
    const choose = () => {
      if (!state.current.disabled) fileInput.current?.click();
    };
    const unregister = editor.register({ openImageChooser: choose });
    const onTool = (e: Event) => {
      const d = parseToolDetail((e as CustomEvent).detail);
      if (!d) return;
      if (d.toolId === "export") {
        if (!state.current.exportDisabled) editor.openExportDialog();
        return;
      }
      if (state.current.disabled) return;
      runTool(editor, d.toolId, d.position);
    };
    document.addEventListener(TOOLBAR_TOOL, onTool);
    document.addEventListener(TRIGGER_IMAGE_UPLOAD, choose);
    return () => {
      mounted--;
      unregister();
      document.removeEventListener(TOOLBAR_TOOL, onTool);
      document.removeEventListener(TRIGGER_IMAGE_UPLOAD, choose);
    };
  }, [editor]);

  useEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => setScroll({ left: el.scrollLeft > 2, right: el.scrollWidth - el.clientWidth - el.scrollLeft > 2 });
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", measure);
      ro?.disconnect();
    };
  }, [collapsed]);

  const tip = (t: (typeof TOOLS)[number]) => {
    if (board && !editable) return "View-only — cannot edit shared board";
    if (!board) return "Select a board to add elements";
    return (
      <span className="flex items-center gap-1.5">
        {t.kind === "add" ? `Add ${t.label}` : t.label}
        <Kbd size="sm">{t.hint}</Kbd>
      </span>
    );
  };
  const exportTip = !board ? "Select a board to export" : count === 0 ? "Add elements to export" : "Export board as image or PDF";
  const toggleCollapsed = () => {
    setCollapsed((c) => {
      writeCollapsed(!c);
      return !c;
    });
  };
  const button =
    "flex h-9 shrink-0 items-center gap-1.5 rounded-md px-2.5 text-sm text-text-primary hover:bg-hover-overlay disabled:pointer-events-none disabled:opacity-50";
  const scrollBy = (dx: number) => row.current?.scrollBy({ left: dx, behavior: "smooth" });

  return (
    <div
      data-testid="toolbar"
      role="toolbar"
      aria-label={collapsed ? "Toolbar (collapsed)" : "Element creation tools"}
      className={cn(
        "z-[40] flex items-center gap-1 border border-border-light bg-surface-elevated p-1 shadow-float",
        narrow ? "absolute inset-x-0 bottom-0 rounded-none" : "absolute left-1/2 top-3 max-w-[calc(100%-24px)] -translate-x-1/2 rounded-lg",
      )}
    >
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        multiple
        hidden
        aria-label="Upload images"
        disabled={disabled}
        onChange={(e) => {
          const input = e.currentTarget;
          const files = Array.from(input.files ?? []);
          void addChosenImages(editor, files, state.current.editable).finally(() => {
            input.value = "";
          });
        }}
      />
      {!collapsed && (
        <>
          {scroll.left && (
            <button type="button" aria-label="Scroll tools left" className={button} onClick={() => scrollBy(-150)}>
              <ChevronLeft size={16} aria-hidden />
            </button>
          )}
          {/* The web view draws its overlay scrollbar whatever the styles say: the row is made
              taller by the bar's room and that room is cut off, so only the chevrons show that it
              scrolls. */}
          <div data-testid="toolbar-row-clip" className="flex min-w-0 overflow-hidden">
            <div
              ref={row}
              id="toolbar-content"
              className="-mb-5 flex min-w-0 items-center gap-0.5 overflow-x-auto pb-5 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
            >
              {TOOLS.map((t) => (
                <Tooltip key={t.id}>
                  <TooltipTrigger asChild>
                    <button
                      type="button"
                      data-tool={t.id}
                      disabled={disabled}
                      aria-label={t.kind === "add" ? `Add ${t.label} (${t.hint})` : `${t.label} (${t.hint})`}
                      aria-pressed={t.kind === "toggle" ? connectorOn : undefined}
                      className={cn(button, t.kind === "toggle" && connectorOn && "bg-primary text-white hover:bg-primary")}
                      onClick={() => runTool(editor, t.id)}
                    >
                      {t.icon}
                      {t.kind === "add" && <span>{t.label}</span>}
                    </button>
                  </TooltipTrigger>
                  <TooltipContent>{tip(t)}</TooltipContent>
                </Tooltip>
              ))}
              <span aria-hidden className="mx-1 h-6 w-px shrink-0 bg-border-light" />
              <Tooltip>
                <TooltipTrigger asChild>
                  <button type="button" aria-label="Export board" disabled={exportDisabled} className={button} onClick={() => editor.openExportDialog()}>
                    <Download size={16} aria-hidden />
                  </button>
                </TooltipTrigger>
                <TooltipContent>{exportTip}</TooltipContent>
              </Tooltip>
            </div>
          </div>
          {scroll.right && (
            <button type="button" aria-label="Scroll tools right" className={button} onClick={() => scrollBy(150)}>
              <ChevronRight size={16} aria-hidden />
            </button>
          )}
        </>
      )}
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label={collapsed ? "Expand toolbar" : "Collapse toolbar"}
            aria-controls="toolbar-content"
            aria-expanded={!collapsed}
            className={button}
            onClick={toggleCollapsed}
          >
            {collapsed === narrow ? <ChevronDown size={16} aria-hidden /> : <ChevronUp size={16} aria-hidden />}
          </button>
        </TooltipTrigger>
        <TooltipContent>{collapsed ? "Expand toolbar" : "Collapse toolbar"}</TooltipContent>
      </Tooltip>
    </div>
  );
}
