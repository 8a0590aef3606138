// The footer (an open board on a wide window): the item count, the grid and pin toggles with the
// sync and realtime slots, and the zoom controls on the board store's viewport actions. In
// compact mode the compact bar stands in for it.
import { Grid3x3, Pin, PinOff, Shrink } from "lucide-react";
import { boardStore, useBoardStore, type BoardStore } from "../../board/boardStore";
import { keptBounds, type ListBounds } from "../../board/listChanges";
import { fitToContent } from "../../board/viewport";
import { useAutoSave } from "../boards/autoSave";
import { Button } from "../kit/Button";
import { cn } from "../kit/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../kit/controls";
import { FitContentIcon, ResetOriginIcon, ZoomInIcon, ZoomOutIcon } from "../kit/icons";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../stores/appStore";
import { settingsStore, useSettingsStore } from "../stores/settingsStore";
import { pinTooltip, toggleWindowPinFromUser, useWindowPinStore } from "../stores/windowPinStore";
import { Slot } from "./slots";

const near = (a: number, b: number) => Math.abs(a - b) < 1e-6;

export function itemCountText(count: number, selected: number): string {
  const unit = count === 1 ? " item" : " items";
  return selected > 0 ? `${selected} of ${count}${unit}` : `${count}${unit}`;
}

function ToolButton({
  label,
  tooltip,
  disabled,
  onClick,
  children,
  pressed,
}: {
  label: string;
  tooltip: string;
  disabled?: boolean;
  onClick(): void;
  children: React.ReactNode;
  pressed?: boolean;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size="icon"
          aria-label={label}
          aria-pressed={pressed}
          aria-disabled={disabled || undefined}
          onClick={() => {
            if (!disabled) onClick();
          }}
          className={cn("h-6 w-6", disabled && "cursor-default opacity-40 hover:bg-transparent", pressed && "text-primary")}
        >
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  );
}

// Dimmed and marked disabled while pinning is unknown or unsupported, yet a click still runs the
// toggle, whose toast says why nothing happens.
export function PinButton() {
  const applied = useWindowPinStore((s) => s.applied);
  const support = useWindowPinStore((s) => s.support);
  const tip = pinTooltip({ applied, support });
  const unavailable = !support?.supported;
  const pinned = applied && !unavailable;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size="icon"
          aria-label="Keep window on top"
          aria-pressed={pinned}
          aria-disabled={unavailable || undefined}
          data-testid="pin-button"
          onClick={() => void toggleWindowPinFromUser(ToastService)}
          className={cn("h-6 w-6", unavailable && "cursor-default opacity-50 hover:bg-transparent", pinned && "text-primary")}
        >
          {pinned ? <PinOff size={14} aria-hidden /> : <Pin size={14} aria-hidden />}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

// Whether the view is the fitted one. The fit is worked out again only when the elements' box or
// the canvas size change, not at every frame of a pan nor at a drag's move inside the box.
const elementBounds = keptBounds();
let fit: { bounds: ListBounds | null; w: number; h: number; target: ReturnType<typeof fitToContent> } = {
  bounds: null,
  w: 0,
  h: 0,
  target: null,
};
function isFitted(s: BoardStore): boolean {
  const v = s.viewport;
  const b = elementBounds(s.elements);
  if (fit.bounds !== b || fit.w !== v.canvasWidth || fit.h !== v.canvasHeight)
    fit = {
      bounds: b,
      w: v.canvasWidth,
      h: v.canvasHeight,
      target: b ? fitToContent([{ x: b.minX, y: b.minY, width: b.maxX - b.minX, height: b.maxY - b.minY }], v) : null,
    };
  const t = fit.target;
  return !t || (near(t.zoom, v.zoom) && near(t.panX, v.panX) && near(t.panY, v.panY));
}

// Shown while the open board's last save failed, with the reason; gone at the next good save.
export function SaveStatus() {
  const notSaved = useAutoSave((s) => s.notSaved);
  const reason = useAutoSave((s) => s.notSavedReason);
  if (!notSaved) return null;
  const why = reason ? `Not saved: ${reason}` : "Not saved";
  return (
    <span role="status" data-testid="save-status" title={why} aria-label={why} className="shrink-0 font-medium text-error">
      Not saved
    </span>
  );
}

// The footer renders when what it shows changes, not at every frame of a pan.
export function Footer() {
  const count = useBoardStore((s) => s.elements.length);
  const selected = useBoardStore((s) => s.selection.selectedIds.size);
  const showGrid = useSettingsStore((s) => s.settings.showGrid);
  const gridSize = useSettingsStore((s) => s.settings.gridSize);
  const P = useBoardStore((s) => Math.round(s.viewport.zoom * 100));
  const fitted = useBoardStore(isFitted);
  const atOrigin = useBoardStore((s) => near(s.viewport.zoom, 1) && near(s.viewport.panX, 0) && near(s.viewport.panY, 0));
  const board = () => boardStore.getState();
  return (
    <footer
      className="flex h-[var(--footer-height)] shrink-0 items-center gap-2 border-t border-border-light bg-surface px-3 text-xs text-text-secondary"
      data-testid="app-footer"
    >
      <span className="min-w-[90px]" data-testid="item-count">
        {itemCountText(count, selected)}
      </span>
      <SaveStatus />
      <div className="flex flex-1 items-center justify-center gap-1">
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="ghost"
              size="sm"
              // The name holds the chip's text, as what is seen is what a voice command says.
              aria-label={`Toggle grid visibility, ${showGrid ? `Grid: ${gridSize}px` : "Grid: off"}`}
              aria-pressed={showGrid}
              onClick={() => settingsStore.getState().setShowGrid(!showGrid)}
              className={cn("h-6 gap-1 px-1.5 text-xs", showGrid && "text-primary")}
            >
              <Grid3x3 size={14} aria-hidden />
              {showGrid ? `Grid: ${gridSize}px` : "Grid: off"}
            </Button>
          </TooltipTrigger>
          <TooltipContent>Toggle grid (G)</TooltipContent>
        </Tooltip>
        <PinButton />
        <Slot name="syncStatus" />
        <Slot name="realtimePill" />
        <Slot name="conflicts" />
      </div>
      <div role="toolbar" aria-label="Zoom controls" data-testid="footer-zoom-controls" className="flex items-center gap-0.5">
        <ToolButton
          label={fitted ? "View is already fitted to content" : `Fit view to content (current zoom: ${P}%)`}
          tooltip={fitted ? "Already fitted" : "Fit to content"}
          disabled={fitted}
          onClick={() => board().resetViewport()}
        >
          <FitContentIcon size={14} aria-hidden />
        </ToolButton>
        <ToolButton
          label={atOrigin ? "View is already at origin" : "Reset view to origin (100% zoom)"}
          tooltip={atOrigin ? "Already at origin" : "Reset to origin"}
          disabled={atOrigin}
          onClick={() => board().resetToOrigin()}
        >
          <ResetOriginIcon size={14} aria-hidden />
        </ToolButton>
        <ToolButton label={`Zoom out (current: ${P}%)`} tooltip="Zoom out" onClick={() => board().zoomOut()}>
          <ZoomOutIcon size={14} aria-hidden />
        </ToolButton>
        <span role="status" aria-live="polite" aria-label={`Current zoom: ${P}%`} className="w-10 text-center tabular-nums">
          {P}%
        </span>
        <ToolButton label={`Zoom in (current: ${P}%)`} tooltip="Zoom in" onClick={() => board().zoomIn()}>
          <ZoomInIcon size={14} aria-hidden />
        </ToolButton>
      </div>
    </footer>
  );
}

export function CompactBar() {
  return (
    <div
      role="toolbar"
      aria-label="Compact mode"
      className="pointer-events-auto fixed bottom-3 left-1/2 z-[60] flex -translate-x-1/2 items-center gap-1 rounded-full border border-border-light bg-surface px-2 py-1 shadow-float"
    >
      <PinButton />
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon" aria-label="Exit compact mode" className="h-6 w-6" onClick={() => appStore.getState().setCompactMode(false)}>
            <Shrink size={14} aria-hidden />
          </Button>
        </TooltipTrigger>
        <TooltipContent>Exit compact mode (Ctrl/Cmd+Shift+M)</TooltipContent>
      </Tooltip>
    </div>
  );
}
