// What the page notes under automation from its first moment (the first-paint and usable-board-list
// times, policy violations) and the test surface App renders; the automation hook itself
// (./testing) is a chunk of its own, installed once the board list has been painted.
import { useSyncExternalStore } from "react";
import { createStore } from "zustand/vanilla";
import { Button } from "../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../frame/kit/Dialog";

export function isAutomation(): boolean {
  return typeof navigator !== "undefined" && navigator.webdriver === true;
}

export const surface = createStore<{ dialog: boolean; crash: boolean }>()(() => ({ dialog: false, crash: false }));
export const violations: { directive: string; blockedURI: string }[] = [];
let firstPaintMs: number | null = null;

// The time from the page's start to the first frame painted after App's first commit.
export function markFirstPaint(): void {
  if (firstPaintMs !== null || typeof requestAnimationFrame !== "function") return;
  requestAnimationFrame(() => {
    firstPaintMs ??= performance.now();
  });
}

let usableMs: number | null = null;

export const firstPaintAt = () => firstPaintMs;
export const usableBoardListAt = () => usableMs;

// Under automation, the time from the page's start to the paint of the first frame with a row of
// the board list in it (for the start-up benchmark). Each animation frame looks for a row; the frame
// that finds one paints it. When that frame is the page's first contentful paint, the paint's own
// entry gives the moment, as it does for a bare page; otherwise the next frame's start bounds it.
// An earlier frame's paint is at least a frame before the finding; the page's clock is coarse to a
// millisecond.
export function markUsableBoardList(): void {
  if (usableMs !== null || !isAutomation() || typeof requestAnimationFrame !== "function") return;
  const look = () => {
    if (!document.querySelector('[data-testid="board-row"]')) {
      requestAnimationFrame(look);
      return;
    }
    const found = performance.now();
    requestAnimationFrame(() => {
      const paint = performance.getEntriesByName("first-contentful-paint")[0];
      usableMs ??= paint && paint.startTime >= found - 1 ? paint.startTime : performance.now();
    });
  };
  requestAnimationFrame(look);
}

export function watchPolicyViolations(): void {
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push({ directive: e.violatedDirective, blockedURI: e.blockedURI });
  });
}

function Crash(): never {
  throw new Error("Render failure requested by the test");
}

export function TestSurface() {
  const s = useSyncExternalStore(surface.subscribe, surface.getState);
  if (!isAutomation()) return null;
  return (
    <>
      {s.crash && <Crash />}
      <Dialog open={s.dialog} onOpenChange={(open) => surface.setState({ dialog: open })}>
        <DialogContent data-testid="kit-dialog" aria-describedby="kit-dialog-text">
          <DialogHeader>
            <DialogTitle>Kit dialog</DialogTitle>
            <DialogClose />
          </DialogHeader>
          <DialogBody>
            <DialogDescription id="kit-dialog-text">A dialog of the interface kit.</DialogDescription>
          </DialogBody>
          <DialogFooter>
            <Button variant="primary" onClick={() => surface.setState({ dialog: false })}>
              Done
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
