// What the first-run help remembers: the welcome, the tips seen, the getting-started checklist and
// the images added per board. Kept in the page's storage as one JSON record of schema version 3;
// fields this version does not know are kept and written back unchanged.
import { createStore, type StoreApi } from "zustand/vanilla";
import { pageStorage, type KeyValueStorage } from "../stores/pageStorage";
import { AppEventBus, type AppEvent, type AppEventName, type AppEvents } from "./eventBus";

export const ONBOARDING_KEY = "tobrel-onboarding-state";
export const ONBOARDING_VERSION = 3;
export const HINTS = ["arrange", "tidy", "navigate", "add-search"] as const;
export type Hint = (typeof HINTS)[number];
export const CHECKLIST_ITEMS = ["create-board", "add-5-images", "create-note", "group-or-label", "export-or-share"] as const;
export type ChecklistItem = (typeof CHECKLIST_ITEMS)[number];
export const IMAGES_FOR_CHECK = 5;
export const MAX_COUNTED_BOARDS = 50;

export interface ChecklistEntry {
  done: boolean;
  doneAt?: string;
}

export interface OnboardingData {
  version: number;
  welcomeCompleted: boolean;
  sampleBoardId?: string;
  hintsSeen: Record<Hint, boolean>;
  checklist: Record<ChecklistItem, ChecklistEntry>;
  checklistDismissed: boolean;
  checklistShownAt?: string;
  macNoticeDismissed: boolean;
  analyticsOptIn: boolean | null;
  imageAddsByBoard: Record<string, number>;
}

export interface OnboardingState extends OnboardingData {
  checklistExpandRequest: number;
  checklistExpandedThisSession: boolean;
  checklistBackfillSettled: boolean;
  unknownFields: Record<string, unknown>;
}

export interface OnboardingActions {
  completeWelcome(sampleBoardId?: string): void;
  setSampleBoardId(id: string): void;
  markHintSeen(hint: Hint): void;
  resetHintsSeen(): void;
  dismissChecklist(): void;
  showChecklist(): void;
  markChecklistShown(): void;
  settleChecklistBackfill(): void;
  backfillExistingInstall(items: ChecklistItem[]): void;
  setAnalyticsOptIn(value: boolean | null): void;
  dismissMacNotice(): void;
  applyEvent(event: AppEvent): void;
  hydrateFromStorage(): void;
  reset(): void;
}

export type OnboardingStore = OnboardingState & OnboardingActions;

export function startValues(): OnboardingData {
  return {
    version: ONBOARDING_VERSION,
    welcomeCompleted: false,
    hintsSeen: { arrange: false, tidy: false, navigate: false, "add-search": false },
    checklist: Object.fromEntries(CHECKLIST_ITEMS.map((k) => [k, { done: false }])) as Record<ChecklistItem, ChecklistEntry>,
    checklistDismissed: false,
    macNoticeDismissed: false,
    analyticsOptIn: null,
    imageAddsByBoard: {},
  };
}

const KNOWN = new Set<string>([
  "version",
  "welcomeCompleted",
  "sampleBoardId",
  "hintsSeen",
  "checklist",
  "checklistDismissed",
  "checklistShownAt",
  "macNoticeDismissed",
  "analyticsOptIn",
  "imageAddsByBoard",
]);

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" && v.trim().length > 0 ? v : undefined);
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
const count = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;

// One step per version; a step that throws gives the start values.
const MIGRATIONS: Record<number, (s: Raw) => Raw> = {
  0: (s) => s,
  1: (s) => s,
  2: (s) => {
    const checklist = isObject(s.checklist) ? { ...s.checklist } : {};
    delete checklist["try-collaboration"];
    checklist["create-note"] = { done: false };
    return { ...s, checklist };
  },
};

// The stored text as state and the unknown fields kept aside.
export function readStored(textValue: string | null): { data: OnboardingData; unknown: Raw } {
  let parsed: unknown;
  try {
    parsed = textValue === null ? null : JSON.parse(textValue);
  } catch {
    parsed = null;
  }
  if (!isObject(parsed)) return { data: startValues(), unknown: {} };
  const unknown: Raw = {};
  for (const [k, v] of Object.entries(parsed)) if (!KNOWN.has(k)) unknown[k] = v;
  const version = count(parsed.version) ? (parsed.version as number) : 0;
  if (version > ONBOARDING_VERSION) return { data: startValues(), unknown };
  let raw: Raw = parsed;
  try {
    for (let v = version; v < ONBOARDING_VERSION; v++) raw = MIGRATIONS[v](raw);
  } catch {
    return { data: startValues(), unknown };
  }
  const d = startValues();
  const hints = isObject(raw.hintsSeen) ? raw.hintsSeen : {};
  const list = isObject(raw.checklist) ? raw.checklist : {};
  const adds = isObject(raw.imageAddsByBoard) ? raw.imageAddsByBoard : {};
  const data: OnboardingData = {
    version: ONBOARDING_VERSION,
    welcomeCompleted: bool(raw.welcomeCompleted, false),
    sampleBoardId: text(raw.sampleBoardId),
    hintsSeen: Object.fromEntries(HINTS.map((h) => [h, bool(hints[h], false)])) as Record<Hint, boolean>,
    checklist: Object.fromEntries(
      CHECKLIST_ITEMS.map((k) => {
        const e = isObject(list[k]) ? list[k] : {};
        const done = bool(e.done, false);
        const at = done ? text(e.doneAt) : undefined;
        return [k, at ? { done, doneAt: at } : { done }];
      }),
    ) as Record<ChecklistItem, ChecklistEntry>,
    checklistDismissed: bool(raw.checklistDismissed, false),
    checklistShownAt: text(raw.checklistShownAt),
    macNoticeDismissed: bool(raw.macNoticeDismissed, false),
    analyticsOptIn: typeof raw.analyticsOptIn === "boolean" ? raw.analyticsOptIn : null,
    imageAddsByBoard: Object.fromEntries(Object.entries(adds).filter(([, v]) => count(v))) as Record<string, number>,
  };
  if (!data.sampleBoardId) delete data.sampleBoardId;
  if (!data.checklistShownAt) delete data.checklistShownAt;
  void d;
  return { data, unknown };
}

function persisted(s: OnboardingState): Raw {
  const out: Raw = { ...s.unknownFields };
  for (const k of KNOWN) {
    const v = (s as unknown as Raw)[k];
    if (v !== undefined) out[k] = v;
  }
  out.version = ONBOARDING_VERSION;
  return out;
}

export interface OnboardingEnv {
  storage: () => KeyValueStorage;
  now: () => Date;
}

export function createOnboardingStore(env: Partial<OnboardingEnv> = {}): StoreApi<OnboardingStore> {
  const storage = env.storage ?? pageStorage;
  const now = () => (env.now ?? (() => new Date()))().toISOString();
  const read = () => {
    try {
      return readStored(storage().getItem(ONBOARDING_KEY));
    } catch {
      return { data: startValues(), unknown: {} };
    }
  };
  const first = read();
  return createStore<OnboardingStore>()((set, get) => {
    // Every change writes the whole record.
    const change = (patch: Partial<OnboardingState> | ((s: OnboardingState) => Partial<OnboardingState>)) => {
      set(patch as Partial<OnboardingStore>);
      try {
        storage().setItem(ONBOARDING_KEY, JSON.stringify(persisted(get())));
      } catch {
        // A storage that refuses keeps the state for this page only.
      }
    };
    const tick = (s: OnboardingState, item: ChecklistItem) =>
      s.checklist[item].done ? s.checklist : { ...s.checklist, [item]: { done: true, doneAt: now() } };
    return {
      ...first.data,
      unknownFields: first.unknown,
      checklistExpandRequest: 0,
      checklistExpandedThisSession: false,
      checklistBackfillSettled: false,

      completeWelcome(sampleBoardId) {
        const s = get();
        const id = sampleBoardId ?? s.sampleBoardId;
        if (s.welcomeCompleted && id === s.sampleBoardId) return;
        change({ welcomeCompleted: true, sampleBoardId: id });
      },
      setSampleBoardId: (id) => change({ sampleBoardId: id }),
      markHintSeen: (hint) => !get().hintsSeen[hint] && change((s) => ({ hintsSeen: { ...s.hintsSeen, [hint]: true } })),
      resetHintsSeen: () => change({ hintsSeen: startValues().hintsSeen }),
      dismissChecklist: () => change({ checklistDismissed: true }),
      showChecklist: () => change((s) => ({ checklistExpandRequest: s.checklistExpandRequest + 1, checklistDismissed: false })),
      markChecklistShown: () => change((s) => ({ checklistExpandedThisSession: true, checklistShownAt: s.checklistShownAt ?? now() })),
      settleChecklistBackfill: () => set({ checklistBackfillSettled: true }),
      backfillExistingInstall(items) {
        const s = get();
        if (s.checklistShownAt || s.checklistDismissed) return;
        let checklist = s.checklist;
        for (const item of items) checklist = tick({ ...s, checklist }, item);
        change({ checklist, checklistDismissed: true });
      },
      setAnalyticsOptIn: (value) => change({ analyticsOptIn: value }),
      dismissMacNotice: () => change({ macNoticeDismissed: true }),
      applyEvent(event) {
        const s = get();
        switch (event.type) {
          case "board.created":
            if (event.boardId && event.boardId === s.sampleBoardId) return;
            if (!s.checklist["create-board"].done) change({ checklist: tick(s, "create-board") });
            return;
          case "item.added": {
            if (s.checklist["add-5-images"].done || event.elementType !== "image" || !event.boardId) return;
            const n = (s.imageAddsByBoard[event.boardId] ?? 0) + 1;
            if (n >= IMAGES_FOR_CHECK) {
              change({ checklist: tick(s, "add-5-images"), imageAddsByBoard: {} });
              return;
            }
            // Newest last; only the newest boards are remembered.
            const rest = Object.entries(s.imageAddsByBoard).filter(([id]) => id !== event.boardId);
            const kept = [...rest, [event.boardId, n] as const].slice(-MAX_COUNTED_BOARDS);
            change({ imageAddsByBoard: Object.fromEntries(kept) });
            return;
          }
          case "note.created":
            if (!s.checklist["create-note"].done) change({ checklist: tick(s, "create-note") });
            return;
          case "group.created":
            if (!s.checklist["group-or-label"].done) change({ checklist: tick(s, "group-or-label") });
            return;
          case "export.done":
            if (!s.checklist["export-or-share"].done) change({ checklist: tick(s, "export-or-share") });
            return;
          default:
            return;
        }
      },
      hydrateFromStorage() {
        const r = read();
        set({ ...r.data, unknownFields: r.unknown } as Partial<OnboardingStore>);
      },
      reset() {
        change({ ...startValues(), sampleBoardId: undefined, checklistShownAt: undefined });
      },
    };
  });
}

export const onboardingStore = createOnboardingStore();

const EVENTS: AppEventName[] = ["board.created", "item.added", "note.created", "group.created", "export.done", "arrange.used"];
let bindings = 0;
let unbind: (() => void) | null = null;

// Binds the store to the event bus and to other windows' changes, once per page however often it
// is asked; the answer releases one binding.
export function bindOnboarding(store: StoreApi<OnboardingStore> = onboardingStore): () => void {
  if (bindings++ === 0) {
    const handlers = EVENTS.map((type) => {
      const h = (detail: unknown) => store.getState().applyEvent({ type, ...(detail as object) } as AppEvent);
      AppEventBus.on(type, h as (e: AppEvents[typeof type]) => void);
      return () => AppEventBus.off(type, h as (e: AppEvents[typeof type]) => void);
    });
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === ONBOARDING_KEY) store.getState().hydrateFromStorage();
    };
    if (typeof window !== "undefined") window.addEventListener("storage", onStorage);
    unbind = () => {
      handlers.forEach((h) => h());
      if (typeof window !== "undefined") window.removeEventListener("storage", onStorage);
    };
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--bindings === 0) {
      unbind?.();
      unbind = null;
    }
  };
}
