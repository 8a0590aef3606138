// The "Export Board" dialog: format, quality, scale, background and grid; the board's images are
// loaded at full size while it is open; export asks where to save and writes there.
import { useEffect, useMemo, useState } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { BoardElement } from "../../board/schema";
import { boardStore, useBoardStore } from "../../board/boardStore";
import { ImageLoader } from "../../canvas/images/ImageLoader";
import type { LoadedImage } from "../../canvas/render/context";
import type { ThemeName } from "../../canvas/render/colors";
import { useAppStore } from "../../frame/stores/appStore";
import { useSettingsStore } from "../../frame/stores/settingsStore";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { Label, Slider, Switch } from "../../frame/kit/controls";
import { cn } from "../../frame/kit/cn";
import { exportBounds, exportBoardFile, pictureSize, type ExportFormat, type ExportOptions } from "./ExportRenderer";
import { runExport } from "./exportFlow";

export const exportDialogStore = createStore<{ open: boolean }>()(() => ({ open: false }));
export const openExportDialog = () => exportDialogStore.setState({ open: true });

const FORMATS: { id: ExportFormat; label: string; note: string }[] = [
  { id: "png", label: "PNG", note: "Lossless, supports transparency" },
  { id: "jpeg", label: "JPEG", note: "Smaller file size" },
  { id: "pdf", label: "PDF", note: "Document format" },
];
const SCALES = [0.5, 1, 2, 3];
const PARALLEL_LOADS = 6;

// Every distinct stored source of the board's images at full size, six at a time; the previous
// set's addresses are revoked when the next replaces it, and all of them when the dialog closes.
function useFullImages(open: boolean, elements: readonly BoardElement[]) {
  const sources = useMemo(() => {
    const set = new Set<string>();
    for (const e of elements) if (e.type === "image" && !e.isPlaceholder && e.src) set.add(e.src);
    return [...set].sort();
  }, [elements]);
  const key = sources.join("\n");
  const [loaded, setLoaded] = useState<{ key: string; map: Map<string, LoadedImage> }>({ key: "", map: new Map() });
  useEffect(() => {
    if (!open) return;
    let cancelled = false;
    const loader = new ImageLoader();
    const map = new Map<string, LoadedImage>();
    let next = 0;
    const worker = async () => {
      while (next < sources.length && !cancelled) {
        const src = sources[next++];
        const image = await loader.load(src);
        if (image) map.set(src, image);
      }
    };
    void Promise.all(Array.from({ length: Math.min(PARALLEL_LOADS, sources.length) }, worker)).then(() => {
      if (cancelled) return revoke(map);
      setLoaded((prev) => {
        revoke(prev.map);
        return { key, map };
      });
    });
    return () => {
      cancelled = true;
    };
  }, [open, key]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (open) return;
    setLoaded((prev) => {
      revoke(prev.map);
      return { key: "", map: new Map() };
    });
  }, [open]);
  return { images: loaded.map, preparing: open && loaded.key !== key };
}

function revoke(map: Map<string, LoadedImage>) {
  for (const img of map.values()) {
    const src = (img as { src?: string }).src;
    if (typeof src === "string" && src.startsWith("blob:")) URL.revokeObjectURL(src);
  }
}

export interface ExportModalProps {
  open: boolean;
  onClose: () => void;
  onExport: (options: ExportOptions) => void;
  elements: readonly BoardElement[];
  boardName: string;
  exporting: boolean;
  preparing: boolean;
}

export function ExportModal({ open, onClose, onExport, elements, exporting, preparing }: ExportModalProps) {
  const [format, setFormat] = useState<ExportFormat>("png");
  const [quality, setQuality] = useState(92);
  const [scale, setScale] = useState(1);
  const [transparent, setTransparent] = useState(false);
  const [includeGrid, setIncludeGrid] = useState(false);
  const bounds = exportBounds(elements);
  const size = bounds ? pictureSize(bounds, scale) : { width: 0, height: 0 };
  const choose = (f: ExportFormat) => {
    setFormat(f);
    // The background switch only means something for PNG.
    if (f !== "png") setTransparent(false);
  };
  const label = exporting ? "Exporting..." : preparing ? "Preparing images…" : "Export";
  return (
    <Dialog open={open} onOpenChange={(o) => !o && !exporting && onClose()}>
      <DialogContent size="small" data-testid="export-dialog">
        <DialogHeader>
          <DialogTitle>Export Board</DialogTitle>
          <DialogDescription className="sr-only">Choose the format and size of the exported picture.</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4">
          <div role="radiogroup" aria-label="Format" className="grid grid-cols-3 gap-2">
            {FORMATS.map((f) => (
              <button
                key={f.id}
                type="button"
                role="radio"
                aria-checked={format === f.id}
                onClick={() => choose(f.id)}
                className={cn(
                  "flex flex-col items-start rounded-md border p-2 text-left",
                  format === f.id ? "border-primary bg-primary/10" : "border-border-light",
                )}
              >
                <span className="font-semibold">{f.label}</span>
                <span className="text-xs text-text-secondary">{f.note}</span>
              </button>
            ))}
          </div>
          {/* Shown for every format (off but for JPEG), so that choosing one moves no control. */}
          <div role="group" aria-label="Quality" aria-disabled={format !== "jpeg"} className={cn("flex flex-col gap-2", format !== "jpeg" && "opacity-50")}>
            <Label>
              Quality: {quality}% <span className="text-xs text-text-secondary">JPEG only</span>
            </Label>
            <Slider aria-label="Quality" min={10} max={100} step={1} value={[quality]} disabled={format !== "jpeg"} onValueChange={([v]) => setQuality(v)} />
          </div>
          <div className="flex flex-col gap-2">
            <Label>Scale: {scale}x</Label>
            <div className="flex gap-2">
              {SCALES.map((s) => (
                <Button key={s} size="sm" variant={scale === s ? "primary" : "outline"} aria-pressed={scale === s} onClick={() => setScale(s)}>
                  {s}x
                </Button>
              ))}
            </div>
            <Slider aria-label="Scale" min={0.5} max={3} step={0.1} value={[scale]} onValueChange={([v]) => setScale(Math.round(v * 10) / 10)} />
          </div>
          <div className="flex items-center justify-between">
            <Label htmlFor="export-transparent">
              Transparent background <span className="text-xs text-text-secondary">PNG only</span>
            </Label>
            <Switch
              id="export-transparent"
              aria-label="Transparent background"
              checked={transparent}
              disabled={format !== "png"}
              onCheckedChange={setTransparent}
            />
          </div>
          <div className="flex items-center justify-between">
            <Label htmlFor="export-grid">Include grid</Label>
            <Switch id="export-grid" aria-label="Include grid" checked={includeGrid} onCheckedChange={setIncludeGrid} />
          </div>
          <div className="flex justify-between text-sm text-text-secondary">
            <span data-testid="export-dimensions">{`${size.width} x ${size.height} px`}</span>
            {elements.length > 0 && <span>Elements: {elements.length}</span>}
          </div>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onClick={onClose} disabled={exporting}>
            Cancel
          </Button>
          <Button
            variant="primary"
            data-initial-focus=""
            disabled={exporting || preparing || elements.length === 0}
            onClick={() => onExport({ format, quality: quality / 100, scale, transparent: format === "png" && transparent, includeGrid, padding: 20 })}
          >
            {label}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

const NO_ELEMENTS: readonly BoardElement[] = [];

// The dialog over the open board, opened by the toolbar's export tool or the canvas menu.
export function ExportDialogHost() {
  const open = useStore(exportDialogStore, (s) => s.open);
  // Closed, the host follows no element list: each move of a drag would render it and walk the board.
  const elements = useBoardStore((s) => (open ? s.elements : NO_ELEMENTS));
  const board = useBoardStore((s) => s.currentBoard);
  const theme = useAppStore((s) => s.theme) as ThemeName;
  const gridSize = useSettingsStore((s) => s.settings.gridSize);
  const { images, preparing } = useFullImages(open, elements);
  const [exporting, setExporting] = useState(false);
  const close = () => exportDialogStore.setState({ open: false });
  const onExport = async (options: ExportOptions) => {
    setExporting(true);
    try {
      const list = boardStore.getState().elements;
      const outcome = await runExport(board?.name, options.format, () => exportBoardFile(list, options, { theme, images, gridSize }));
      if (outcome !== "cancelled") close();
    } finally {
      setExporting(false);
    }
  };
  return (
    <ExportModal
      open={open}
      onClose={close}
      onExport={(o) => void onExport(o)}
      elements={elements}
      boardName={board?.name ?? ""}
      exporting={exporting}
      preparing={preparing}
    />
  );
}
