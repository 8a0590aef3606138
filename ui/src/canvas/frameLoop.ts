// Frame requests, the device ratio and the two 150 ms windows of the canvas.
import { devicePixelsPerCssPixel, onPageZoomChange } from "../platform/rawBridge";
import type { FrameClock } from "./viewport/ViewportBuffer";
import { animationFrames } from "./viewport/ViewportBuffer";

// What the scheduler needs of the page besides animation frames: a microtask (work done before
// the current task ends) and a task (work done once the current frame's rendering is over).
export interface FrameTurns {
  microtask(cb: () => void): void;
  task(cb: () => void): void;
}

let afterFrameChannel: MessageChannel | null = null;
const afterFrameQueue: (() => void)[] = [];
export const pageTurns: FrameTurns = {
  microtask: (cb) => queueMicrotask(cb),
  task: (cb) => {
    if (typeof MessageChannel === "undefined") {
      setTimeout(cb, 0);
      return;
    }
    if (!afterFrameChannel) {
      afterFrameChannel = new MessageChannel();
      afterFrameChannel.port1.onmessage = () => afterFrameQueue.shift()?.();
    }
    afterFrameQueue.push(cb);
    afterFrameChannel.port2.postMessage(null);
  },
};

// Frames to keep watching the page's frames after the last draw: while watching, a change made
// by another animation-frame callback (a view moved by an animation, images handed over, the
// view's commit to the store) is drawn in that same frame instead of the next.
export const WATCH_FRAMES = 60;

// At most one draw per frame. A request while no frame is pending schedules one; a request while
// one is pending only marks it dirty. A request made while a frame is being prepared (after one
// of this scheduler's frame callbacks ran and before the frame's rendering ends), when this frame
// has not drawn yet, draws in a microtask: the change is painted in the frame it was made in. A
// request during a draw, or after this frame's draw, gives exactly one more frame.
export class FrameScheduler {
  private pending: number | null = null;
  private dirty = false;
  private running = false;
  private frameOpen = false;
  private drawnThisFrame = false;
  private watch = 0;
  private serial = 0;
  frames = 0;

  constructor(
    private readonly draw: () => void,
    private readonly clock: FrameClock = animationFrames,
    private readonly turns: FrameTurns = pageTurns,
  ) {}

  request(): void {
    if (this.running || (this.frameOpen && this.drawnThisFrame)) {
      this.dirty = true;
      this.arm();
      return;
    }
    if (this.frameOpen) {
      // Drawn before this frame is painted; `drawnThisFrame` keeps it to one draw.
      this.drawnThisFrame = true;
      this.dirty = true;
      this.turns.microtask(() => {
        if (this.dirty && this.frameOpen) this.drawNow();
      });
      return;
    }
    this.dirty = true;
    this.arm();
  }

  private arm(): void {
    if (this.pending === null) this.pending = this.clock.request(() => this.onFrame());
  }

  private onFrame(): void {
    this.pending = null;
    const serial = ++this.serial;
    this.frameOpen = true;
    this.drawnThisFrame = false;
    this.turns.task(() => {
      if (serial !== this.serial) return;
      this.frameOpen = false;
      this.drawnThisFrame = false;
    });
    if (this.dirty && !this.drawnThisFrame) this.drawNow();
    else if (!this.dirty && this.watch > 0) this.watch--;
    if (this.dirty || this.watch > 0) this.arm();
  }

  private drawNow(): void {
    this.dirty = false;
    this.drawnThisFrame = true;
    this.watch = WATCH_FRAMES;
    this.running = true;
    try {
      this.frames++;
      this.draw();
    } finally {
      this.running = false;
    }
    if (this.dirty) this.arm();
  }

  cancel(): void {
    if (this.pending !== null) this.clock.cancel(this.pending);
    this.pending = null;
    this.dirty = false;
    this.watch = 0;
  }
}

export function clampRatio(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return 1;
  return Math.min(2, Math.max(1, value));
}

// The window's ratio, read again whenever a resolution query for the current value reports a
// change, after which a query for the new value is armed.
export function watchDeviceRatio(onChange: (ratio: number) => void): { ratio(): number; stop(): void } {
  let ratio = clampRatio(devicePixelsPerCssPixel());
  let query: MediaQueryList | null = null;
  const arm = () => {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") return;
    query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener?.("change", changed, { once: true });
  };
  const changed = () => {
    ratio = clampRatio(devicePixelsPerCssPixel());
    onChange(ratio);
    arm();
  };
  arm();
  const zoomed = () => {
    ratio = clampRatio(devicePixelsPerCssPixel());
    onChange(ratio);
  };
  const stopZoom = typeof window !== "undefined" ? onPageZoomChange(zoomed) : () => {};
  return {
    ratio: () => ratio,
    stop: () => {
      query?.removeEventListener?.("change", changed);
      stopZoom();
    },
  };
}

export const WINDOW_MS = 150;

// A window opened (or extended to 150 ms from now) by a signal; when it closes `onClose` runs so
// the canvas draws again at full quality.
export class QualityWindow {
  private until = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly onClose: () => void,
    private readonly now: () => number = () => performance.now(),
  ) {}
  get open(): boolean {
    return this.now() < this.until;
  }
  signal(): void {
    this.until = this.now() + WINDOW_MS;
    if (this.timer !== null) return;
    const wait = () => {
      const left = this.until - this.now();
      if (left > 0) {
        this.timer = setTimeout(wait, left);
        return;
      }
      this.timer = null;
      this.onClose();
    };
    this.timer = setTimeout(wait, WINDOW_MS);
  }
  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.until = 0;
  }
}

// A value worked out from an element list (the shadows' overlap set: a pass over the whole
// board), kept through edits in quick succession: a list that arrives within 150 ms of the last
// change keeps the value of the first list of the run; once the lists rest, `onRest` runs (the
// canvas draws again) and the next read works it out for the current list. A read that holds (a
// press is down: each move of a drag) keeps the value it has, so a drag's first move does not
// pay for the pass.
export class KeptThroughEdits<L, V> {
  private made: { list: L; value: V } | null = null;
  private last: L | null = null;
  private readonly edits: QualityWindow;
  constructor(
    private readonly make: (list: L) => V,
    onRest: () => void,
    now?: () => number,
  ) {
    this.edits = new QualityWindow(onRest, now);
  }
  get(list: L, hold = false): V {
    if (!this.made || (this.made.list !== list && !this.edits.open && !hold)) this.made = { list, value: this.make(list) };
    if (this.last !== null && this.last !== list) this.edits.signal();
    this.last = list;
    return this.made.value;
  }
  stop(): void {
    this.edits.stop();
  }
}
