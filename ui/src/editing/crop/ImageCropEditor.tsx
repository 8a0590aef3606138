// The crop dialog: aspect presets with the orientation switch and a custom ratio, the picture with
// its crop rectangle and four corner handles, and Reset, Cancel and Apply. The host opens it from
// the image menu and writes the applied geometry.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { Input, Kbd, Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { cn } from "../../frame/kit/cn";
import { boardStore } from "../../board/boardStore";
import { useEditor } from "../../board/EditorProvider";
import type { ImageElement } from "../../board/schema";
import {
  applyCropGeometry,
  CENTRED,
  dragCrop,
  fitCrop,
  fractionRatio,
  isCropped,
  loadCustomRatio,
  normalizeCrop,
  parseRatioField,
  pictureSize,
  PRESETS,
  ratioLabel,
  storeCustomRatio,
  targetRatio,
  WHOLE,
  type Crop,
  type DragTarget,
  type Orientation,
  type PresetId,
  type Ratio,
} from "./model";

export interface CropPicture {
  src: string;
  naturalWidth: number;
  naturalHeight: number;
}
export type CropGeometry = ReturnType<typeof applyCropGeometry>;

const storage = (): Storage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};
const round6 = (v: number) => String(Math.round(v * 1e6) / 1e6);
const pct = (v: number) => `${Math.round(v * 100 * 1000) / 1000}%`;
const other = (o: Orientation): Orientation => (o === "landscape" ? "portrait" : "landscape");
const capital = (s: string) => s[0].toUpperCase() + s.slice(1);
const isField = (t: EventTarget | null) => t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);

export function CropAspectControls(p: {
  preset: PresetId;
  orientation: Orientation;
  customWidth: string;
  customHeight: string;
  customInvalid: boolean;
  onPreset(id: PresetId): void;
  onToggleOrientation(): void;
  onCustom(width: string, height: string): void;
  onCustomFocus(): void;
}) {
  const next = other(p.orientation);
  return (
    <div data-testid="crop-aspect-controls" className="flex flex-wrap items-center gap-2">
      <div role="group" aria-label="Aspect ratio" className="flex flex-wrap gap-1">
        {PRESETS.map((preset) => (
          <Button
            key={preset.id}
            size="sm"
            variant={p.preset === preset.id ? "primary" : "secondary"}
            aria-pressed={p.preset === preset.id}
            onClick={() => p.onPreset(preset.id)}
          >
            {p.orientation === "portrait" ? preset.portrait : preset.landscape}
          </Button>
        ))}
      </div>
      <Tooltip>
        <TooltipTrigger asChild>
          <Button size="sm" variant="secondary" data-testid="crop-orientation-toggle" aria-label={`Switch to ${next}`} onClick={p.onToggleOrientation}>
            {capital(p.orientation)} <Kbd size="sm">X</Kbd>
          </Button>
        </TooltipTrigger>
        <TooltipContent>{`Switch to ${next} (X)`}</TooltipContent>
      </Tooltip>
      {/* Only under "Custom": under "Free" or a preset they would read as its figures. */}
      {p.preset === "custom" && (
        <div role="group" aria-label="Custom aspect ratio" className="flex items-center gap-1">
          {(["width", "height"] as const).map((side, i) => (
            <span key={side} className="contents">
              {i > 0 && <span aria-hidden>:</span>}
              <Input
                aria-label={`Custom ratio ${side}`}
                inputMode="decimal"
                size="sm"
                className="w-16"
                hasError={p.customInvalid}
                value={side === "width" ? p.customWidth : p.customHeight}
                onFocus={p.onCustomFocus}
                onChange={(e) => (side === "width" ? p.onCustom(e.target.value, p.customHeight) : p.onCustom(p.customWidth, e.target.value))}
              />
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

const HANDLES: [DragTarget, string, string, string][] = [
  ["nw", "Crop top left", "left-0 top-0 -translate-x-1/2 -translate-y-1/2", "nwse-resize"],
  ["ne", "Crop top right", "right-0 top-0 translate-x-1/2 -translate-y-1/2", "nesw-resize"],
  ["sw", "Crop bottom left", "left-0 bottom-0 -translate-x-1/2 translate-y-1/2", "nesw-resize"],
  ["se", "Crop bottom right", "right-0 bottom-0 translate-x-1/2 translate-y-1/2", "nwse-resize"],
];

export function ImageCropEditor({
  element,
  picture,
  onApply,
  onClose,
}: {
  element: ImageElement;
  picture: CropPicture | null;
  onApply(id: string, geometry: CropGeometry): void;
  onClose(): void;
}) {
  const { W, H } = pictureSize(element, picture ? { width: picture.naturalWidth, height: picture.naturalHeight } : null);
  const [crop, setCrop] = useState<Crop>(() => (isCropped(element.crop) ? normalizeCrop(element.crop) : { ...CENTRED }));
  const [preset, setPreset] = useState<PresetId>("free");
  const [orientation, setOrientation] = useState<Orientation>(H > W ? "portrait" : "landscape");
  const initial = useMemo(() => loadCustomRatio(storage()), []);
  const [customText, setCustomText] = useState({ width: round6(initial.width), height: round6(initial.height) });
  const [dragging, setDragging] = useState(false);
  const focusCrop = useRef<Crop>(crop);
  const drag = useRef<{ target: DragTarget; start: Crop; x: number; y: number; w: number; h: number; t: number | null } | null>(null);
  const frame = useRef<HTMLDivElement | null>(null);
  const content = useRef<HTMLDivElement | null>(null);

  const customRatio = (): Ratio | null => {
    const w = parseRatioField(customText.width);
    const h = parseRatioField(customText.height);
    const r = w !== null && h !== null ? { width: w, height: h } : null;
    return r && r.width > 0 && r.height > 0 && r.width <= 10_000 && r.height <= 10_000 ? r : null;
  };
  const fractionTarget = (id: PresetId, o: Orientation, custom: Ratio | null) => {
    const t = targetRatio(id, o, custom, W, H);
    return t === null ? null : fractionRatio(t, W, H);
  };

  const choosePreset = (id: PresetId) => {
    setPreset(id);
    const t = fractionTarget(id, orientation, customRatio());
    if (t !== null) setCrop((c) => fitCrop(c, t));
  };
  const toggleOrientation = () => {
    const next = other(orientation);
    setOrientation(next);
    if (preset === "custom") {
      const swapped = { width: customText.height, height: customText.width };
      setCustomText(swapped);
      const w = parseRatioField(swapped.width);
      const h = parseRatioField(swapped.height);
      if (w !== null && h !== null && w > 0 && h > 0 && w <= 10_000 && h <= 10_000) {
        storeCustomRatio(storage(), { width: w, height: h });
        setCrop((c) => fitCrop(c, fractionRatio(w / h, W, H)));
      }
      return;
    }
    const t = fractionTarget(preset, next, null);
    // Without a ratio of its own the crop turns its own pixel shape round, keeping its area.
    if (t === null) setCrop((c) => fitCrop(c, fractionRatio((c.height * H) / (c.width * W), W, H)));
    else setCrop((c) => fitCrop(c, t));
  };
  const typeCustom = (width: string, height: string) => {
    setCustomText({ width, height });
    const w = parseRatioField(width);
    const h = parseRatioField(height);
    if (w === null || h === null || !(w > 0 && h > 0 && w <= 10_000 && h <= 10_000)) return;
    storeCustomRatio(storage(), { width: w, height: h });
    setPreset("custom");
    setCrop(fitCrop(focusCrop.current, fractionRatio(w / h, W, H)));
  };
  const reset = () => {
    const t = fractionTarget(preset, orientation, customRatio());
    setCrop(t === null ? { ...WHOLE } : fitCrop(WHOLE, t));
  };
  const apply = () => {
    if (picture) onApply(element.id, applyCropGeometry(element, crop));
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter") {
      if (e.defaultPrevented || (e.target instanceof HTMLElement && e.target.tagName === "BUTTON")) return;
      e.preventDefault();
      // In a field Enter only leaves the field; elsewhere it applies.
      if (isField(e.target)) content.current?.focus();
      else apply();
      return;
    }
    if ((e.key === "x" || e.key === "X" || e.code === "KeyX") && !e.repeat && !e.ctrlKey && !e.metaKey && !e.altKey && !isField(e.target) && picture) {
      e.preventDefault();
      toggleOrientation();
    }
  };

  const startDrag = (target: DragTarget) => (e: ReactPointerEvent<HTMLElement>) => {
    const r = frame.current?.getBoundingClientRect();
    if (!r || r.width === 0 || r.height === 0) return;
    e.preventDefault();
    e.stopPropagation();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured.
    }
    if (isField(document.activeElement)) content.current?.focus();
    const locked = fractionTarget(preset, orientation, customRatio());
    drag.current = { target, start: crop, x: e.clientX, y: e.clientY, w: r.width, h: r.height, t: locked ?? (e.shiftKey ? crop.width / crop.height : null) };
    setDragging(true);
  };
  const moveDrag = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    setCrop(dragCrop(d.start, d.target, (e.clientX - d.x) / d.w, (e.clientY - d.y) / d.h, d.t));
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const dragProps = (target: DragTarget) => ({ onPointerDown: startDrag(target), onPointerMove: moveDrag, onPointerUp: endDrag, onPointerCancel: endDrag });

  const custom = customRatio();
  const dim = "absolute bg-black/55";
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        ref={content}
        size="medium"
        data-testid="image-crop-editor"
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          content.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>Crop Image</DialogTitle>
          <DialogDescription className="sr-only">Choose the part of the picture the board shows.</DialogDescription>
          <DialogClose label="Close" />
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {picture ? (
            <>
              <CropAspectControls
                preset={preset}
                orientation={orientation}
                customWidth={customText.width}
                customHeight={customText.height}
                customInvalid={preset === "custom" && !custom}
                onPreset={choosePreset}
                onToggleOrientation={toggleOrientation}
                onCustom={typeCustom}
                onCustomFocus={() => (focusCrop.current = crop)}
              />
              <div ref={frame} data-testid="crop-frame" className="relative w-full select-none" style={{ aspectRatio: `${W} / ${H}`, touchAction: "none" }}>
                <img src={picture.src} alt="" draggable={false} className="absolute inset-0 h-full w-full" />
                <div data-testid="crop-dimming" aria-hidden className="pointer-events-none absolute inset-0">
                  <div className={dim} style={{ left: 0, top: 0, width: "100%", height: pct(crop.y) }} />
                  <div className={dim} style={{ left: 0, top: pct(crop.y + crop.height), width: "100%", bottom: 0 }} />
                  <div className={dim} style={{ left: 0, top: pct(crop.y), width: pct(crop.x), height: pct(crop.height) }} />
                  <div className={dim} style={{ left: pct(crop.x + crop.width), top: pct(crop.y), right: 0, height: pct(crop.height) }} />
                </div>
                <div
                  data-testid="crop-rect"
                  role="group"
                  aria-label="Crop region"
                  className="absolute cursor-move border-2 border-primary"
                  style={{ left: pct(crop.x), top: pct(crop.y), width: pct(crop.width), height: pct(crop.height) }}
                  {...dragProps("move")}
                >
                  {HANDLES.map(([id, label, place, cursor]) => (
                    <div
                      key={id}
                      data-testid={`crop-handle-${id}`}
                      aria-label={label}
                      role="button"
                      className={cn("absolute h-3.5 w-3.5 rounded-sm border-2 border-primary bg-white", place)}
                      style={{ cursor }}
                      {...dragProps(id)}
                    />
                  ))}
                  {dragging && (
                    <span data-testid="crop-ratio-label" className="absolute left-1 top-1 rounded bg-black/70 px-1.5 py-0.5 text-xs text-white">
                      {ratioLabel(crop, W, H)}
                    </span>
                  )}
                </div>
              </div>
            </>
          ) : (
            <p className="text-sm text-text-secondary">
              This image has not finished loading yet, so it cannot be cropped. Close this dialog and try again once it appears on the canvas.
            </p>
          )}
        </DialogBody>
        <DialogFooter align="between">
          <Button variant="secondary" disabled={!picture} onClick={reset}>
            Reset Crop
          </Button>
          <div className="flex gap-2">
            <Button variant="secondary" onClick={onClose}>
              Cancel
            </Button>
            <Button variant="primary" disabled={!picture} onClick={apply}>
              Apply
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// Writes a crop's geometry: `crop` only while the picture is cropped.
export function writeCrop(id: string, g: CropGeometry): void {
  const { crop, ...rect } = g;
  boardStore.getState().updateElement(id, { ...rect, crop: crop ?? undefined });
}

const cropTarget = createStore<{ image: ImageElement | null }>(() => ({ image: null }));
export const cropDialogOpen = () => cropTarget.getState().image !== null;

// Opens the dialog from the image menu; the menu's Reset Crop grows the element back around the
// visible part at the same scale.
export function CropDialogHost({ pictureOf }: { pictureOf(image: ImageElement): CropPicture | null }) {
  const image = useStore(cropTarget, (s) => s.image);
  const editor = useEditor();
  useEffect(
    () =>
      editor.register({
        openCrop: (el) => cropTarget.setState({ image: el }),
        resetCrop: (el) => {
          const now = boardStore.getState().elements.find((e) => e.id === el.id);
          if (now && now.type === "image") writeCrop(now.id, applyCropGeometry(now, WHOLE));
        },
      }),
    [editor],
  );
  if (!image) return null;
  const close = () => cropTarget.setState({ image: null });
  return (
    <ImageCropEditor
      key={image.id}
      element={image}
      picture={pictureOf(image)}
      onClose={close}
      onApply={(id, g) => {
        writeCrop(id, g);
        close();
      }}
    />
  );
}
