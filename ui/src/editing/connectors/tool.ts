// Drawing connectors with two clicks and dragging the ends and curve handle of selected ones. Ends
// snap to the nearest anchor within 20 / zoom; the stored box is recomputed with every change.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../boardStore";
import type { ConnectorElement, ConnectorEndpoint } from "../schema";
import { nextZIndex } from "../creation";
import { connectorBox, connectorPoints, endpointFromSnap, HANDLE_HIT_RADIUS, resolveEndpoint, SNAP_DISTANCE, snapToAnchor, type Point } from "../../canvas/render/connectors/geometry";
import type { OverlayState } from "../../canvas/overlays";

type Hover = { elementId: string; anchor: string } | null;
type HandleKind = "start" | "end" | "control";

export class ConnectorTool {
  private start: ConnectorEndpoint | null = null;
  private startPoint: Point | null = null;
  private previewPoint: Point | null = null;
  private hovered: Hover = null;
  private pointer: Point | null = null;
  private drag: { connectorId: string; handle: HandleKind; x: number; y: number } | null = null;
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
  }

  private snap(p: Point, zoom: number, skip?: string) {
    const elements = this.store.getState().elements;
    const found = snapToAnchor(p, skip ? elements.filter((e) => e.id !== skip) : elements, SNAP_DISTANCE / zoom);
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
      return null;
    }
    const s = this.store.getState();
    const draft = { id: crypto.randomUUID(), type: "connector", rotation: 0, zIndex: nextZIndex(s.elements), startEndpoint: this.start, endEndpoint: end, x: 0, y: 0, width: 1, height: 1 } as ConnectorElement;
    const connector = { ...draft, ...connectorBox(draft, s.elements) };
    this.reset();
    s.addElement(connector);
    s.setCanvasMode("default");
    return connector;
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
      const handle: HandleKind | null = near(pts.start) ? "start" : near(pts.end) ? "end" : e.lineType === "quadratic" && e.controlPoint && near(e.controlPoint) ? "control" : null;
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
      d.handle === "control" ? { controlPoint: p } : { [d.handle === "start" ? "startEndpoint" : "endEndpoint"]: endpointFromSnap(p, snapToAnchor(p, s.elements.filter((e) => e.id !== c.id), SNAP_DISTANCE / zoom)) };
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
