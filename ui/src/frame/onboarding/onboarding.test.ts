import { describe, expect, it } from "vitest";
import { AppEventBus, publish } from "./eventBus";
import { bindOnboarding, createOnboardingStore, ONBOARDING_KEY } from "./onboardingStore";

function memory(initial?: unknown) {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set(ONBOARDING_KEY, JSON.stringify(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}
const at = new Date("2026-12-15T10:00:00Z");

describe("onboarding state", () => {
  it("a stored version 2 with try-collaboration loads as version 3 with create-note open, keeping unknown fields", () => {
    const storage = memory({
      version: 2,
      welcomeCompleted: true,
      futureField: { a: 1 },
      checklist: {
        "try-collaboration": { done: true, doneAt: "x" },
        "create-board": { done: true, doneAt: "2026-01-01T00:00:00Z" },
        "create-note": { done: true },
      },
    });
    const store = createOnboardingStore({ storage: () => storage, now: () => at });
    const s = store.getState();
    expect(s.version).toBe(3);
    expect(s.welcomeCompleted).toBe(true);
    expect(s.checklist["create-note"]).toEqual({ done: false });
    expect(s.checklist["create-board"]).toEqual({ done: true, doneAt: "2026-01-01T00:00:00Z" });
    expect(s.checklist).not.toHaveProperty("try-collaboration");
    s.markHintSeen("arrange");
    const written = JSON.parse(storage.m.get(ONBOARDING_KEY)!);
    expect(written).toMatchObject({ version: 3, futureField: { a: 1 }, hintsSeen: { arrange: true } });
  });

  it.each([
    ["not JSON", "{"],
    ["a newer version", JSON.stringify({ version: 4, welcomeCompleted: true })],
    ["a list", "[]"],
  ])("%s gives the start values", (_, raw) => {
    const storage = memory();
    storage.m.set(ONBOARDING_KEY, raw);
    expect(createOnboardingStore({ storage: () => storage }).getState().welcomeCompleted).toBe(false);
  });

  it("the sample board ticks nothing, another board ticks create-board once", () => {
    const store = createOnboardingStore({ storage: () => memory(), now: () => at });
    store.getState().setSampleBoardId("sample");
    store.getState().applyEvent({ type: "board.created", boardId: "sample" });
    expect(store.getState().checklist["create-board"].done).toBe(false);
    store.getState().applyEvent({ type: "board.created", boardId: "mine" });
    expect(store.getState().checklist["create-board"]).toEqual({ done: true, doneAt: at.toISOString() });
  });

  it("four images on each of two boards tick nothing; a fifth on either ticks add-5-images and clears the counts", () => {
    const store = createOnboardingStore({ storage: () => memory() });
    const unbind = bindOnboarding(store);
    for (let i = 0; i < 4; i++) for (const b of ["a", "b"]) publish("item.added", { boardId: b, elementType: "image" });
    publish("item.added", { boardId: "a", elementType: "note" });
    expect(store.getState().checklist["add-5-images"].done).toBe(false);
    expect(store.getState().imageAddsByBoard).toEqual({ a: 4, b: 4 });
    publish("item.added", { boardId: "b", elementType: "image" });
    expect(store.getState().checklist["add-5-images"].done).toBe(true);
    expect(store.getState().imageAddsByBoard).toEqual({});
    publish("note.created", {});
    publish("export.done", { kind: "export" });
    expect(store.getState().checklist["create-note"].done && store.getState().checklist["export-or-share"].done).toBe(true);
    unbind();
    expect(AppEventBus.all.get("note.created")?.length ?? 0).toBe(0);
  });

  it("an existing installation is backfilled once, never after the list was shown", () => {
    const store = createOnboardingStore({ storage: () => memory() });
    store.getState().backfillExistingInstall(["create-board"]);
    expect(store.getState()).toMatchObject({ checklistDismissed: true, checklist: { "create-board": { done: true } } });
    const shown = createOnboardingStore({ storage: () => memory() });
    shown.getState().markChecklistShown();
    shown.getState().backfillExistingInstall(["create-board"]);
    expect(shown.getState().checklistDismissed).toBe(false);
  });
});

describe("tips", () => {
  it("the arrange tip waits while a menu is open and shows 120 ms after it closes", async () => {
    const { vi } = await import("vitest");
    const { registerOpen, resetOpenCounters } = await import("../kit/counters");
    const { candidateHint, tipSuppressed } = await import("./tips");
    vi.useFakeTimers();
    try {
      resetOpenCounters();
      const seen = { arrange: false, tidy: false, navigate: false, "add-search": false };
      expect(candidateHint(seen, { itemAdded: true, scrolled: false, elementCount: 2, overlappingImages: 0, coarsePointer: false })).toBe("arrange");
      const blockers = { welcomeCompleted: true, readOnly: false, gestureActive: false, draggingFiles: false };
      const close = registerOpen("menu");
      expect(tipSuppressed(blockers)).toBe(true);
      close();
      vi.advanceTimersByTime(119);
      expect(tipSuppressed(blockers)).toBe(true);
      vi.advanceTimersByTime(1);
      expect(tipSuppressed(blockers)).toBe(false);
      expect(tipSuppressed({ ...blockers, readOnly: true })).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
