// The first-run help in the window: the welcome screen, the tip bubble, the getting-started
// checklist and the Help menu in the header.
import { Dialog as DialogPrimitive } from "radix-ui";
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { useStore } from "zustand";
import { canEdit, useBoardStore } from "../../board/boardStore";
import { Button } from "../kit/Button";
import { useCountWhileOpen, useIsOpen } from "../kit/counters";
import { focusHomeWhenLost } from "../kit/focus";
import { useIsNarrow } from "../kit/hooks";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../kit/Menu";
import { ToastService } from "../../platform/toasts";
import { shellUi } from "../shell/shellUi";
import { useSettingsStore } from "../stores/settingsStore";
import { AppEventBus } from "./eventBus";
import { bindOnboarding, CHECKLIST_ITEMS, onboardingStore, type ChecklistItem, type Hint } from "./onboardingStore";
import { watchCanvasGestures } from "./gesture";
import { candidateHint, countOverlappingImages, TIP_ANCHORS, TIP_SATISFIED_BY, TIP_TEXTS, tipSuppressed } from "./tips";
import { connectOnboarding, openSampleBoard, shouldShowWelcome, startEmptyBoard } from "./welcome";
import { useViewer } from "../viewer";

const useOnboarding = <T,>(selector: (s: ReturnType<typeof onboardingStore.getState>) => T) => useStore(onboardingStore, selector);

export const CHECKLIST_TEXTS: Record<ChecklistItem, string> = {
  "create-board": "Create a board of your own",
  "add-5-images": "Add a few images to a board",
  "create-note": "Create a note",
  "group-or-label": "Make a column",
  "export-or-share": "Export or share a board",
};

function Welcome({ onDone }: { onDone: () => void }) {
  const [busy, setBusy] = useState<"sample" | "empty" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (which: "sample" | "empty") => {
    setBusy(which);
    setError(null);
    try {
      await (which === "sample" ? openSampleBoard() : startEmptyBoard());
      onDone();
      // The welcome screen held the focus; the board it opened takes it.
      focusHomeWhenLost();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(null);
    }
  };
  useCountWhileOpen("dialog", true);
  // Someone who signs in needs no first-run choice; the welcome counts as done.
  const viewer = useViewer();
  useEffect(() => {
    const check = () => {
      if (viewer.id()) onboardingStore.getState().completeWelcome();
    };
    check();
    return viewer.subscribe(check);
  }, [viewer]);
  return (
    <DialogPrimitive.Root open modal>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Content
          data-testid="welcome"
          aria-describedby="welcome-sr"
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className="fixed inset-0 z-[300] flex items-center justify-center bg-canvas outline-none"
        >
          <div className="flex max-w-md flex-col items-center gap-4 text-center">
            <DialogPrimitive.Title className="font-display text-3xl font-semibold text-text-primary">Welcome to Tobrel</DialogPrimitive.Title>
            <p className="text-text-secondary">Free on this computer. No account needed.</p>
            <p id="welcome-sr" className="sr-only">
              First run. Open the sample board or start with an empty board. Neither needs an account.
            </p>
            <div className="mt-2 flex flex-col gap-2 sm:flex-row">
              <Button variant="primary" size="md" disabled={busy !== null} onClick={() => void run("sample")} autoFocus>
                {busy === "sample" ? "Setting up the board" : "Open the sample board"}
              </Button>
              <Button variant="outline" size="md" disabled={busy !== null} onClick={() => void run("empty")}>
                {busy === "empty" ? "Creating the board" : "Start with an empty board"}
              </Button>
            </div>
            {error && (
              <p role="alert" className="text-sm text-error">
                {error}
              </p>
            )}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// The header's Help menu, which the composition root puts in its slot.
export function HelpMenu() {
  const narrow = useIsNarrow();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="sm" aria-label="Help">
          Help
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuItem opensDialog onSelect={() => shellUi.getState().openDialog("shortcuts")}>
          Keyboard shortcuts
        </DropdownMenuItem>
        <DropdownMenuItem
          onSelect={() => {
            onboardingStore.getState().resetHintsSeen();
            ToastService.success("Tips will show again as you work.");
          }}
        >
          Replay tips
        </DropdownMenuItem>
        {!narrow && <DropdownMenuItem onSelect={() => onboardingStore.getState().showChecklist()}>Getting started</DropdownMenuItem>}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

// 16 px in from the content column's left edge and 16 px above the footer's top, so the list
// never covers the sidebar, the item count or the zoom controls; 16 from the window's edge for
// whichever of the two is not on screen.
export function checklistPlacement(content: { left: number } | null | undefined, footer: { top: number } | null | undefined, windowHeight: number) {
  return { left: content ? content.left + 16 : 16, bottom: footer ? windowHeight - footer.top + 16 : 16 };
}

// Follows window resizes, the sidebar opening and closing (the content column's size) and the
// footer coming and going (the column's children).
function useChecklistPlacement(active: boolean) {
  const [place, setPlace] = useState(() => checklistPlacement(null, null, 0));
  useLayoutEffect(() => {
    if (!active) return;
    const content = document.querySelector('[data-testid="shell-content"]');
    const measure = () => {
      const footer = document.querySelector('[data-testid="app-footer"]');
      const next = checklistPlacement(content?.getBoundingClientRect(), footer?.getBoundingClientRect(), window.innerHeight);
      setPlace((p) => (p.left === next.left && p.bottom === next.bottom ? p : next));
    };
    measure();
    window.addEventListener("resize", measure);
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    const children = new MutationObserver(measure);
    if (content) {
      resized?.observe(content);
      children.observe(content, { childList: true });
    }
    return () => {
      window.removeEventListener("resize", measure);
      resized?.disconnect();
      children.disconnect();
    };
  }, [active]);
  return place;
}

export function Checklist() {
  const narrow = useIsNarrow();
  const s = useOnboarding((x) => x);
  const dialogOpen = useIsOpen("dialog", true);
  const tipOpen = useIsOpen("tip", true);
  const [expanded, setExpanded] = useState(!s.checklistShownAt || s.checklistExpandedThisSession);
  const done = CHECKLIST_ITEMS.filter((k) => s.checklist[k].done).length;
  const complete = done === CHECKLIST_ITEMS.length;
  const waiting = !s.checklistShownAt && !s.checklistExpandedThisSession && !s.checklistBackfillSettled && s.checklistExpandRequest === 0;
  const visible = !narrow && !s.checklistDismissed && !dialogOpen && !tipOpen && !waiting && s.welcomeCompleted;
  useEffect(() => {
    if (s.checklistExpandRequest > 0) setExpanded(true);
  }, [s.checklistExpandRequest]);
  useEffect(() => {
    if (visible && expanded && !complete) onboardingStore.getState().markChecklistShown();
  }, [visible, expanded, complete]);
  useEffect(() => {
    if (!visible || !complete) return;
    const t = setTimeout(() => onboardingStore.getState().dismissChecklist(), 4000);
    return () => clearTimeout(t);
  }, [visible, complete]);
  const place = useChecklistPlacement(visible);
  // Where focus was before it came into the list, given back when the list collapses.
  const returnTo = useRef<HTMLElement | null>(null);
  if (!visible) return null;
  const progress = `${done} of ${CHECKLIST_ITEMS.length}`;
  if (!expanded) {
    return (
      <button
        type="button"
        aria-label="Open the getting started list"
        onClick={() => setExpanded(true)}
        style={place}
        className="fixed z-[40] rounded-full border border-border-light bg-surface px-3 py-1 text-sm shadow-float"
      >
        {progress}
      </button>
    );
  }
  return (
    <section
      aria-label="Getting started"
      data-testid="checklist"
      style={place}
      className="fixed z-[40] w-72 rounded-lg border border-border-light bg-surface p-3 text-sm shadow-float"
      onFocus={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) returnTo.current = e.relatedTarget as HTMLElement | null;
      }}
    >
      <div className="mb-2 flex items-center justify-between">
        <h2 className="font-semibold">Getting started</h2>
        <span className="text-text-secondary">{progress}</span>
        <div className="flex gap-1">
          <button
            type="button"
            aria-label="Collapse the getting started list"
            onClick={() => {
              setExpanded(false);
              const back = returnTo.current;
              returnTo.current = null;
              if (back?.isConnected) back.focus();
            }}
          >
            –
          </button>
          <button type="button" aria-label="Close the getting started list" onClick={() => onboardingStore.getState().dismissChecklist()}>
            ×
          </button>
        </div>
      </div>
      <ul className="flex flex-col gap-1">
        {CHECKLIST_ITEMS.map((k) => (
          <li key={k} className={s.checklist[k].done ? "text-text-secondary line-through" : ""}>
            <span aria-hidden>{s.checklist[k].done ? "✓ " : "○ "}</span>
            {CHECKLIST_TEXTS[k]}
            <span className="sr-only">{s.checklist[k].done ? "Done" : "Not done yet"}</span>
          </li>
        ))}
      </ul>
      {complete && <p className="mt-2">That is all five. The list will not come back.</p>}
    </section>
  );
}

const inCanvas = (t: EventTarget | null) => !!(t as Element | null)?.closest?.('[data-testid="canvas-slot"]');
const coarsePointer = () => typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches;

// Signals per open board (items added, the canvas scrolled), the gesture under way, and the
// satisfying signals handed to `satisfied`.
function useTipSignals(satisfied: (by: "drag" | "arrange" | "scroll") => void) {
  const boardId = useBoardStore((s) => s.currentBoard?.id ?? null);
  const [signals, setSignals] = useState({ itemAdded: false, scrolled: false });
  const [gestureActive, setGestureActive] = useState(false);
  const latest = useRef(satisfied);
  latest.current = satisfied;
  useEffect(() => setSignals({ itemAdded: false, scrolled: false }), [boardId]);
  useEffect(() => {
    const onAdd = () => setSignals((s) => (s.itemAdded ? s : { ...s, itemAdded: true }));
    const onArrange = () => latest.current("arrange");
    AppEventBus.on("item.added", onAdd);
    AppEventBus.on("arrange.used", onArrange);
    const stop = watchCanvasGestures(window, inCanvas, {
      onScroll: () => {
        setSignals((s) => (s.scrolled ? s : { ...s, scrolled: true }));
        latest.current("scroll");
      },
      onDrag: () => latest.current("drag"),
      onGestureChange: setGestureActive,
    });
    return () => {
      AppEventBus.off("item.added", onAdd);
      AppEventBus.off("arrange.used", onArrange);
      stop();
    };
  }, []);
  return { ...signals, gestureActive };
}

function TipBubble() {
  const seen = useOnboarding((s) => s.hintsSeen);
  const welcomeCompleted = useOnboarding((s) => s.welcomeCompleted);
  const readOnly = useBoardStore((s) => !canEdit(s));
  const elementCount = useBoardStore((s) => s.elements.length);
  const wheelMode = useSettingsStore((s) => s.settings.wheelMode);
  // The hint last on screen, which a satisfying signal settles while it is still the candidate.
  const lastShown = useRef<Hint | null>(null);
  const candidate = useRef<Hint | null>(null);
  const { itemAdded, scrolled, gestureActive } = useTipSignals((by) => {
    const h = lastShown.current;
    if (h && h === candidate.current && TIP_SATISFIED_BY[h] === by) onboardingStore.getState().markHintSeen(h);
  });
  const draggingFiles = useIsOpen("file-drag");
  useIsOpen("dialog", true);
  useIsOpen("menu", true);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const coarse = coarsePointer();
  // Counted only while the tidy hint could show, and held still while a gesture moves things.
  // The list is watched only then: a drag's moves do not render the bubble.
  const overlap = useRef(0);
  const counting = itemAdded && !coarse && !seen.tidy && !gestureActive;
  const elements = useBoardStore((s) => (counting ? s.elements : null));
  if (counting && elements) overlap.current = countOverlappingImages(elements);
  const hint: Hint | null = candidateHint(seen, {
    itemAdded,
    scrolled,
    elementCount,
    overlappingImages: overlap.current,
    coarsePointer: coarse,
  });
  candidate.current = hint;
  const suppressed = tipSuppressed({ welcomeCompleted, readOnly, gestureActive, draggingFiles });
  // The list never shows beside a tip, so once the user asks for it the tips give way to it
  // (they stay unseen and come back when the list is closed).
  const listAsked = useOnboarding((x) => x.checklistExpandRequest > 0 && !x.checklistDismissed);
  const show = hint !== null && !suppressed && !listAsked;
  useCountWhileOpen("tip", show);
  const box = useRef<{ top?: number; bottom?: number; left: number } | null>(null);
  useLayoutEffect(() => {
    if (!hint) return;
    const anchor = document.querySelector(`[data-testid="${TIP_ANCHORS[hint]}"]`);
    const r = anchor?.getBoundingClientRect();
    if (!r || r.width === 0 || r.height === 0) {
      box.current = null;
      return;
    }
    const left = Math.min(Math.max(8, r.left), window.innerWidth - 288 - 8);
    box.current =
      r.top + r.height / 2 > window.innerHeight / 2
        ? { bottom: Math.max(8, window.innerHeight - r.top + 12), left }
        : { top: Math.max(8, r.bottom + 12), left };
    rerender();
  }, [hint, show]);
  if (show && hint && box.current) lastShown.current = hint;
  // Where focus was before it came into the bubble, to give it back on "Got it" or Escape.
  const returnTo = useRef<HTMLElement | null>(null);
  if (!show || !hint || !box.current) return null;
  const mac = /Mac/.test(navigator.platform || "");
  const dismiss = () => {
    onboardingStore.getState().markHintSeen(hint);
    const back = returnTo.current;
    returnTo.current = null;
    if (back?.isConnected) back.focus();
  };
  return (
    <div
      role="status"
      aria-live="polite"
      className="fixed z-[60] w-72 rounded-lg border border-border-light bg-surface p-3 text-sm shadow-float"
      style={box.current}
      onFocus={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) returnTo.current = e.relatedTarget as HTMLElement | null;
      }}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        dismiss();
      }}
    >
      <span className="sr-only">Tip</span>
      <p>{TIP_TEXTS[hint]({ wheelMode, mac })}</p>
      <div className="mt-2 flex justify-end">
        <Button size="sm" variant="outline" onClick={dismiss}>
          Got it
        </Button>
      </div>
    </div>
  );
}

export function OnboardingHost() {
  const [welcome, setWelcome] = useState(false);
  useEffect(() => {
    const unbind = bindOnboarding();
    const disconnect = connectOnboarding();
    let live = true;
    void shouldShowWelcome().then((show) => live && setWelcome(show));
    return () => {
      live = false;
      unbind();
      disconnect();
    };
  }, []);
  // Completed elsewhere (another window, a test) closes it too.
  const completed = useOnboarding((s) => s.welcomeCompleted);
  const showWelcome = welcome && !completed;
  return (
    <>
      {showWelcome && <Welcome onDone={() => setWelcome(false)} />}
      {!showWelcome && <TipBubble />}
      {!showWelcome && <Checklist />}
    </>
  );
}
