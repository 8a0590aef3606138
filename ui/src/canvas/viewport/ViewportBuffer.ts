// The canvas's own copy of the view: input changes are drawn at once and reach the store at most
// once per animation frame (one setZoom and one setPan at most).
import type { View } from "./viewport";

export interface ViewportSink {
  setZoom(zoom: number): void;
  setPan(x: number, y: number): void;
}

export interface FrameClock {
  request(cb: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
};

export class ViewportBuffer {
  drawn: View;
  private committed: View;
  private pending: View | null = null;
  private scheduled: number | null = null;
  private committing = false;

  constructor(
    initial: View,
    private readonly sink: () => ViewportSink,
    private readonly clock: FrameClock = animationFrames,
  ) {
    this.drawn = { ...initial };
    this.committed = { ...initial };
  }

  hand(view: View): void {
    this.drawn = { ...view };
    this.pending = { ...view };
    if (this.scheduled === null) {
      this.scheduled = this.clock.request(() => {
        this.scheduled = null;
        this.commit();
      });
    }
  }

  commit(): void {
    if (this.scheduled !== null) {
      this.clock.cancel(this.scheduled);
      this.scheduled = null;
    }
    const v = this.pending;
    if (!v) return;
    this.pending = null;
    const last = this.committed;
    this.committed = v;
    const sink = this.sink();
    this.committing = true;
    try {
      if (v.zoom !== last.zoom) sink.setZoom(v.zoom);
      if (v.panX !== last.panX || v.panY !== last.panY) sink.setPan(v.panX, v.panY);
    } finally {
      this.committing = false;
    }
  }

  // The store's view changed: when it differs from what was committed, someone else moved the
  // view (fit, reset, zoom buttons, a board opened), and the store's value wins.
  // Between the commit's setZoom and its setPan the store holds half the view: not someone else's.
  storeChanged(view: View): boolean {
    if (this.committing) return false;
    const c = this.committed;
    if (view.zoom === c.zoom && view.panX === c.panX && view.panY === c.panY) return false;
    this.reset(view);
    return true;
  }

  reset(view: View): void {
    if (this.scheduled !== null) this.clock.cancel(this.scheduled);
    this.scheduled = null;
    this.pending = null;
    this.drawn = { zoom: view.zoom, panX: view.panX, panY: view.panY };
    this.committed = { ...this.drawn };
  }
}
