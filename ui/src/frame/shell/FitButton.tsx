// The floating fit button of narrow windows.
import { useLayoutEffect, useState } from "react";
import { useBoardStore, boardStore } from "../../board/boardStore";
import { Button } from "../kit/Button";
import { FitContentIcon } from "../kit/icons";

// 16 px above the element toolbar's bar along the window's bottom (narrow windows), so the
// button never covers the bar's last tools; 16 px from the edge when there is no bar.
function useAboveToolbar(): number {
  const [bottom, setBottom] = useState(16);
  useLayoutEffect(() => {
    let watched: Element | null = null;
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    const measure = () => {
      const bar = document.querySelector('[data-testid="toolbar"]');
      if (bar !== watched) {
        if (watched) resized?.unobserve(watched);
        if (bar) resized?.observe(bar);
        watched = bar;
      }
      const r = bar?.getBoundingClientRect();
      const next = r && r.height > 0 && r.bottom >= window.innerHeight - 1 ? Math.max(16, window.innerHeight - r.top + 16) : 16;
      setBottom((b) => (b === next ? b : next));
    };
    measure();
    window.addEventListener("resize", measure);
    // The bar comes and goes with the board editor and compact mode.
    const mounts = new MutationObserver(measure);
    mounts.observe(document.body, { childList: true, subtree: true });
    return () => {
      window.removeEventListener("resize", measure);
      resized?.disconnect();
      mounts.disconnect();
    };
  }, []);
  return bottom;
}

export function FitButton() {
  const count = useBoardStore((s) => s.elements.length);
  const bottom = useAboveToolbar();
  return (
    <Button variant="outline" size="icon" aria-label="Fit to content" disabled={count === 0} style={{ bottom }} className="fixed right-4 z-[50] h-10 w-10 rounded-full bg-surface shadow-float" onClick={() => boardStore.getState().resetViewport()}>
      <FitContentIcon size={18} aria-hidden />
    </Button>
  );
}
