// The Images tab's account parts: the stored image format and the thumbnail migration.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import type { StoreApi } from "zustand/vanilla";
import { boardStore as defaultBoardStore, type BoardStore } from "../../board/boardStore";
import { runSilentChange } from "../../board/history";
import { Button } from "../../frame/kit/Button";
import { RadioGroup, RadioGroupItem } from "../../frame/kit/controls";
import { settingsStore, useSettingsStore } from "../../frame/stores/settingsStore";
import { invoke, listen, subscribeSafely } from "../../platform/bridge";
import { failureText } from "../auth/rules";

interface MigrationProgress {
  phase: "scanning" | "processing" | "complete" | "error";
  processed: number;
  total: number;
  error?: string | null;
}
interface MigrationResult {
  thumbnails_generated: number;
  errors: number;
}

export function ImageFormatSection() {
  const format = useSettingsStore((s) => s.settings.imageFormat);
  return (
    <section className="mb-6 border-t border-border-light pt-4">
      <h3 className="font-display text-sm font-semibold text-text-primary">Image Format</h3>
      <p className="mt-0.5 mb-3 text-xs text-text-secondary">Choose how uploaded images are saved. WebP provides smaller file sizes with good quality.</p>
      <RadioGroup name="imageFormatImages" aria-label="Image Format" value={format} onValueChange={(v) => settingsStore.getState().setImageFormat(v as "original" | "webp")}>
        <RadioGroupItem id="image-format-original" value="original" label="Original Format (Keep the original file format)" />
        <RadioGroupItem id="image-format-webp" value="webp" label="WebP (Much smaller files, high-quality lossy compression)" />
      </RadioGroup>
    </section>
  );
}

// The migration rewrites the board files on disk. The open board's elements take the new thumbnail
// paths too, as no undo step; otherwise the next save of the page's copy of an element drops them.
export async function adoptStoredThumbnails(store: StoreApi<BoardStore> = defaultBoardStore): Promise<void> {
  const board = store.getState().currentBoard;
  if (!board) return;
  let stored: { elements: readonly unknown[] };
  try {
    stored = await invoke("get_board", { boardId: board.id });
  } catch (e) {
    console.error("[ImageOptimizationPanel] Failed to read the open board after the migration:", failureText(e));
    return;
  }
  if (store.getState().currentBoard?.id !== board.id) return;
  const written = new Map<string, { src?: unknown; thumbnailSrc?: unknown }>();
  for (const e of stored.elements) {
    const el = e as { id?: unknown; type?: unknown; src?: unknown; thumbnailSrc?: unknown };
    if (el.type === "image" && typeof el.id === "string" && typeof el.thumbnailSrc === "string" && el.thumbnailSrc) written.set(el.id, el);
  }
  const patches = new Map<string, { thumbnailSrc: string }>();
  for (const e of store.getState().elements) {
    const el = e as { id: string; type: string; src?: unknown; thumbnailSrc?: unknown };
    const w = written.get(el.id);
    if (el.type === "image" && !el.thumbnailSrc && w && w.src === el.src) patches.set(el.id, { thumbnailSrc: w.thumbnailSrc as string });
  }
  if (patches.size > 0) runSilentChange(() => store.getState().updateElements(patches));
}

export function ImageOptimizationPanel({ store = defaultBoardStore }: { store?: StoreApi<BoardStore> }) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<MigrationProgress | null>(null);
  const [result, setResult] = useState<MigrationResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(
    () =>
      subscribeSafely(() =>
        listen("image-migration-progress", (payload) => {
          const p = payload as MigrationProgress;
          setProgress(p);
          if (p.phase === "complete") setRunning(false);
          if (p.phase === "error") {
            setRunning(false);
            setError(p.error || "Unknown error occurred");
          }
        }),
      ),
    [],
  );

  const start = async () => {
    setRunning(true);
    setError(null);
    setResult(null);
    setProgress(null);
    try {
      const reply = (await invoke("migrate_images")) as Partial<MigrationResult>;
      const generated = Number(reply.thumbnails_generated) || 0;
      if (generated > 0) await adoptStoredThumbnails(store);
      setResult({ thumbnails_generated: generated, errors: Number(reply.errors) || 0 });
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <section className="mb-6 border-t border-border-light pt-4 text-sm" data-testid="image-optimization">
      <h3 className="font-display text-sm font-semibold text-text-primary">Optimize Existing Images</h3>
      <p className="mt-0.5 mb-3 text-xs text-text-secondary">
        Generate thumbnails for existing images to enable progressive loading. Images will load faster when you have many on the canvas.
      </p>
      {running && progress && progress.phase !== "complete" && (
        <div role="status" className="flex flex-col gap-1">
          <p className="flex items-center gap-2">
            <Loader2 size={14} className="tb-spin" aria-hidden />
            {progress.phase === "scanning" ? "Scanning boards..." : `Processing ${progress.processed} of ${progress.total} images...`}
          </p>
          {progress.phase === "processing" && progress.total > 0 && (
            <div className="h-1.5 w-full overflow-hidden rounded bg-surface-elevated">
              <div className="h-full bg-primary" style={{ width: `${Math.round((progress.processed / progress.total) * 100)}%` }} />
            </div>
          )}
        </div>
      )}
      {result && (
        <div role="status" className="flex flex-col gap-1 rounded-md border border-border-light p-3" data-testid="migration-result">
          <p className="font-medium">Migration Complete</p>
          <p>{result.thumbnails_generated > 0 ? `${result.thumbnails_generated} thumbnails generated` : "All images already optimized!"}</p>
          {result.errors > 0 && <p className="text-error">{result.errors} errors occurred</p>}
          <Button className="self-start" variant="outline" size="sm" onClick={() => setResult(null)}>
            Dismiss
          </Button>
        </div>
      )}
      {error && (
        <div role="alert" className="flex flex-col gap-1 rounded-md border border-error p-3">
          <p className="font-medium text-error">Migration Failed</p>
          <p>{error}</p>
          <Button
            className="self-start"
            variant="outline"
            size="sm"
            onClick={() => {
              setError(null);
              setResult(null);
            }}
          >
            Try Again
          </Button>
        </div>
      )}
      {!running && !result && !error && (
        <Button variant="outline" onClick={() => void start()}>
          Optimize Images
        </Button>
      )}
    </section>
  );
}

export function ImagesSettings() {
  return (
    <>
      <ImageFormatSection />
      <ImageOptimizationPanel />
    </>
  );
}
