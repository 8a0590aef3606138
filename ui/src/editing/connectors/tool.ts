// Drawing connectors with two clicks (or one press dragged to the end) and dragging the ends and
// curve handle of selected ones. Ends snap to the nearest anchor within 20 / zoom, or, over an
// element's body, to that element's nearest anchor; the stored box is recomputed with every change.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import type { ConnectorElement, ConnectorEndpoint } from "../../board/schema";
import { nextZIndex } from "../creation";
import { connectorBox, connectorPoints, HANDLE_HIT_RADIUS, SNAP_DISTANCE } from "../../canvas/render/connectors/geometry";
import { endpointFromSnap, nearestAnchor, resolveEndpoint, snapToAnchor } from "../../board/anchors";
import { hitOrder } from "../../canvas/picking";
import { insideElement, type Point } from "../../board/geometry";
import type { OverlayState } from "../../canvas/overlays";
import type { BoardElement } from "../../board/schema";
import { isPathKind } from "../../board/kinds";

// Screen pixels a press must travel before its release ends the line it started.
const DRAG_TO_DRAW_PX = 5;

// Where an end lands: an anchor within reach, else the nearest anchor of the topmost element whose
// body holds the point, else nowhere (a free end).
export function attachAt(p: Point, elements: readonly BoardElement[], zoom: number): { element: BoardElement; anchor: string } | null {
  const near = snapToAnchor(p, elements, SNAP_DISTANCE / zoom);
  if (near) return near;
  const body = hitOrder(elements).find((e) => !isPathKind(e) && insideElement(p.x, p.y, e));
  const anchor = body ? nearestAnchor(body, p, Infinity) : null;
  return body && anchor ? { element: body, anchor } : null;
}

type Hover = { elementId: string; anchor: string } | null;
type HandleKind = "start" | "end" | "control";

export class ConnectorTool {
  private start: ConnectorEndpoint | null = null;
  private startPoint: Point | null = null;
  private previewPoint: Point | null = null;
  private hovered: Hover = null;
  private pointer: Point | null = null;
  private drag: { connectorId: string; handle: HandleKind; x: number; y: number } | null = null;
  // The board point of the press that started the line, until its release.
  private pressedAt: Point | null = null;
  constructor(private store: StoreApi<BoardStore>) {}

  // Leaving the mode, by any route, drops a started line; answers the end of the watch.
  watchMode(): () => void {
    return this.store.subscribe((s, prev) => {
      if (s.canvasMode !== prev.canvasMode) this.reset();
    });
  }

  isDrawingMode(): boolean {
    return this.store.getState().canvasMode === "connector-drawing";
  }
  isDrawing(): boolean {
    return this.start !== null;
  }
  isDraggingHandle(): boolean {
    return this.drag !== null;
  }

  reset(): void {
    this.start = null;
    this.startPoint = null;
    this.previewPoint = null;
    this.hovered = null;
    this.pointer = null;
    this.pressedAt = null;
  }

  private snap(p: Point, zoom: number, skip?: string) {
    const elements = this.store.getState().elements;
    const found = attachAt(p, skip ? elements.filter((e) => e.id !== skip) : elements, zoom);
    this.hovered = found ? { elementId: found.element.id, anchor: found.anchor } : null;
    return found;
  }

  preview(p: Point, zoom: number): void {
    const found = this.snap(p, zoom);
    this.pointer = p;
    if (this.start) this.previewPoint = found ? resolveEndpoint(endpointFromSnap(p, found), this.store.getState().elements) : p;
  }

  // A click in drawing mode: the first starts a line, the second makes the connector.
  click(p: Point, zoom: number): ConnectorElement | null {
    const found = this.snap(p, zoom);
    const end = endpointFromSnap(p, found);
    if (!this.start) {
      this.start = end;
      this.startPoint = resolveEndpoint(end, this.store.getState().elements) ?? p;
      this.previewPoint = this.startPoint;
      this.pressedAt = p;
      return null;
    }
    const s = this.store.getState();
    const draft = {
      id: crypto.randomUUID(),
      type: "connector",
      rotation: 0,
      zIndex: nextZIndex(s.elements),
      startEndpoint: this.start,
      endEndpoint: end,
      x: 0,
      y: 0,
      width: 1,
      height: 1,
    } as ConnectorElement;
    const connector = { ...draft, ...connectorBox(draft, s.elements) };
    this.reset();
    s.addElement(connector);
    s.setCanvasMode("default");
    return connector;
  }

  // The release of a press in drawing mode: when the press started the line and was dragged away,
  // the release ends it as a second click would; a release where it was pressed leaves the line
  // waiting for the second click.
  releaseDrawing(p: Point, zoom: number): ConnectorElement | null {
    const from = this.pressedAt;
    this.pressedAt = null;
    if (!this.start || !from || Math.hypot(p.x - from.x, p.y - from.y) * zoom < DRAG_TO_DRAW_PX) return null;
    return this.click(p, zoom);
  }

  // A press on a handle of a selected connector whose two ends resolve.
  press(p: Point, zoom: number): boolean {
    const s = this.store.getState();
    const r = HANDLE_HIT_RADIUS / zoom;
    for (const e of s.elements) {
      if (e.type !== "connector" || !s.selection.selectedIds.has(e.id)) continue;
      const pts = connectorPoints(e, s.elements);
      if (!pts) continue;
      const near = (q: Point) => Math.hypot(q.x - p.x, q.y - p.y) <= r;
      const handle: HandleKind | null = near(pts.start)
        ? "start"
        : near(pts.end)
          ? "end"
          : e.lineType === "quadratic" && e.controlPoint && near(e.controlPoint)
            ? "control"
            : null;
      if (!handle) continue;
      const at = handle === "start" ? pts.start : handle === "end" ? pts.end : e.controlPoint!;
      this.drag = { connectorId: e.id, handle, x: at.x, y: at.y };
      return true;
    }
    return false;
  }

  dragTo(p: Point, zoom: number): void {
    if (!this.drag) return;
    this.drag = { ...this.drag, x: p.x, y: p.y };
    if (this.drag.handle !== "control") this.snap(p, zoom, this.drag.connectorId);
  }

  release(zoom: number): void {
    const d = this.drag;
    this.drag = null;
    this.hovered = null;
    if (!d) return;
    const s = this.store.getState();
    const c = s.elements.find((e) => e.id === d.connectorId);
    if (!c || c.type !== "connector") return;
    const p = { x: d.x, y: d.y };
    const patch: Partial<ConnectorElement> =
      d.handle === "control"
        ? { controlPoint: p }
        : {
            [d.handle === "start" ? "startEndpoint" : "endEndpoint"]: endpointFromSnap(
              p,
              attachAt(
                p,
                s.elements.filter((e) => e.id !== c.id),
                zoom,
              ),
            ),
          };
    const next = { ...c, ...patch } as ConnectorElement;
    s.updateElement(c.id, { ...patch, ...connectorBox(next, s.elements) });
  }

  cancel(): void {
    this.drag = null;
    this.hovered = null;
  }

  overlay(): OverlayState["connectors"] {
    const drawing = this.isDrawingMode();
    if (!drawing && !this.drag) return null;
    const d = this.drag;
    return {
      showAnchors: drawing || (!!d && d.handle !== "control"),
      hovered: this.hovered,
      pointer: d ? { x: d.x, y: d.y } : this.pointer,
      preview: this.startPoint && this.previewPoint ? { from: this.startPoint, to: this.previewPoint } : null,
      controlDrag: d && d.handle === "control" ? { id: d.connectorId, x: d.x, y: d.y } : null,
    };
  }
}
