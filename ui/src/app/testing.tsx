// The automation seam: window.__TOBREL_TEST__ exists only while a WebDriver session controls the
// window. It gives the end-to-end tests store snapshots, the open counters, store actions, the
// first-paint time, policy violations seen by the page, and a dialog and a failing render to
// exercise the frame with. Loaded only under automation, once the board list has been painted.
import { openCount } from "../frame/kit/counters";
import { ToastService } from "../platform/toasts";
import { appStore } from "../frame/stores/appStore";
import { settingsStore } from "../frame/stores/settingsStore";
import { windowPinStore } from "../frame/stores/windowPinStore";
import { updaterStore, type UpdateInfo } from "../frame/updater/updaterStore";
import { boardStore, createBoardStore } from "../board/boardStore";
import { createHistoryStore, historyStore } from "../board/history";
import { autoSaveStore } from "../frame/boards/autoSave";
import { boardsController } from "../frame/boards/controller";
import { patchDiff, saveBaseOf } from "../frame/boards/saveBase";
import { installBridge, rawBridge } from "../platform/rawBridge";
import { imageFigures } from "../canvas/images/testing";
import { canvasTestApi } from "../canvas/testing";
import { HINTS, onboardingStore } from "../frame/onboarding/onboardingStore";
import { openExportDialog } from "../intake/export/ExportModal";
import { buildShortcuts, listingOps } from "../editing/shortcuts";
import { firstPaintAt, isAutomation, surface, usableBoardListAt, violations } from "./automation";

// The board commands the page sent since recording started (names and arguments), and how many of
// each were awaiting their reply at once.
const recorded: { name: string; args: unknown; reply?: unknown }[] = [];
const inFlight = new Map<string, { now: number; max: number }>();
let recording = false;
function recordCommands(): void {
  recorded.length = 0;
  inFlight.clear();
  if (recording) return;
  recording = true;
  const shell = rawBridge();
  installBridge({
    listen: (event, handler) => shell.listen(event, handler),
    invoke: async (cmd, payload, options) => {
      const entry: { name: string; args: unknown; reply?: unknown } = { name: cmd, args: payload };
      if (!cmd.startsWith("plugin:")) recorded.push(entry);
      const count = inFlight.get(cmd) ?? { now: 0, max: 0 };
      inFlight.set(cmd, count);
      count.max = Math.max(count.max, ++count.now);
      try {
        const reply = await shell.invoke(cmd, payload, options);
        entry.reply = reply;
        return reply;
      } finally {
        count.now--;
      }
    },
  });
}
import { createLogger } from "../platform/logger";
import { invoke } from "../platform/bridge";
import type { JsonCommandName } from "../platform/commands";

function plain<T>(v: T): T {
  return JSON.parse(JSON.stringify(v, (_k, x) => (typeof x === "function" ? undefined : x)));
}

type Stores = {
  app: typeof appStore;
  settings: typeof settingsStore;
  pin: typeof windowPinStore;
  board: typeof boardStore;
  updater: typeof updaterStore;
  onboarding: typeof onboardingStore;
};
const STORES: Stores = { app: appStore, settings: settingsStore, pin: windowPinStore, board: boardStore, updater: updaterStore, onboarding: onboardingStore };

// The open board's store and the controller, for tests that drive editing and saving.
const editing = {
  board: () => {
    const s = boardStore.getState();
    return plain({ currentBoard: s.currentBoard, count: s.elements.length, isLoading: s.isLoading, error: s.error, generation: s.boardLoadGeneration });
  },
  elements: (ids?: string[]) => plain(ids ? boardStore.getState().elements.filter((e) => ids.includes(e.id)) : boardStore.getState().elements),
  autoSave: () => plain(autoSaveStore.getState()),
  // How many undo steps the open board has, and where undo stands.
  history: () => ({ length: historyStore.getState().history.length, currentIndex: historyStore.getState().currentIndex }),
  viewport: () => plain(boardStore.getState().viewport),
  selection: () => [...boardStore.getState().selection.selectedIds],
  canvasMode: () => boardStore.getState().canvasMode,
  // Every record of the desktop shortcut table: its keys and modifiers, for pressing them for real.
  shortcutKeys: () =>
    buildShortcuts(listingOps(), true).map((r) => plain({ id: r.id, key: r.key, alternateKeys: r.alternateKeys ?? [], modifiers: r.modifiers ?? [] })),
  // Runs a controller operation by name and answers its result.
  boards: async (op: string, ...args: unknown[]) => {
    const fn = (boardsController as unknown as Record<string, unknown>)[op];
    if (typeof fn !== "function") throw new Error(`no controller operation ${op}`);
    return plain((await (fn as (...a: unknown[]) => unknown).apply(boardsController, args)) ?? null);
  },
  recordCommands,
  openExport: openExportDialog,
  // The most calls of a command awaiting their reply at once since recording started.
  maxInFlight: (name: string) => inFlight.get(name)?.max ?? 0,
  // Names, argument summaries (changed ids, removed ids) and replies of the recorded commands.
  recorded: () =>
    recorded.map((r) => {
      const a = (r.args ?? {}) as { changed?: { id: string; x?: number }[]; removedIds?: string[] };
      return { name: r.name, reply: r.reply ?? null, changed: a.changed?.map((e) => ({ id: e.id, x: e.x })) ?? null, removedIds: a.removedIds ?? null };
    }),
  // The arguments of the recorded calls of one command, in order.
  recordedArgs: (name: string) => plain(recorded.filter((r) => r.name === name).map((r) => r.args ?? null)),
  // Pieces the benchmarks time in the page.
  createBoardStore,
  createHistoryStore,
  patchDiff,
  saveBaseOf,
};

export function installTestHook(): void {
  if (!isAutomation()) return;
  const hook = {
    snapshot: () => ({
      app: plain(appStore.getState()),
      settings: plain(settingsStore.getState().settings),
      pin: plain(windowPinStore.getState()),
      board: plain({ currentBoard: boardStore.getState().currentBoard, elementCount: boardStore.getState().elements.length }),
    }),
    toasts: () => ToastService.active(),
    dismissToasts: () => ToastService.dismissAll(),
    images: () => plain(imageFigures()),
    // The state a check that found `info` leaves (this build has no update endpoint to find one).
    offerUpdate: (info: UpdateInfo) => updaterStore.setState({ available: true, checking: false, updateInfo: info }),
    updater: () => plain(updaterStore.getState()),
    frameBench: async (what: "tree" | "planMove" | "sidebar") => {
      const b = await import("../frame/boardList/bench");
      return what === "tree" ? b.benchTree() : what === "planMove" ? b.benchPlanMove() : b.benchSidebarRender();
    },
    counters: () => ({ dialog: openCount("dialog"), menu: openCount("menu"), tip: openCount("tip"), checklist: openCount("checklist") }),
    // Runs a store action by name and answers its result (awaited when it is a promise).
    act: async (store: keyof Stores, action: string, ...args: unknown[]) => {
      const fn = (STORES[store].getState() as unknown as Record<string, unknown>)[action];
      if (typeof fn !== "function") throw new Error(`no action ${store}.${action}`);
      return plain((await fn(...args)) ?? null);
    },
    log: (level: "warn" | "error", module: string, message: string, detail?: unknown) => createLogger(module)[level](message, detail),
    toast: (type: "success" | "error" | "warning" | "info", title: string, message?: string) => ToastService[type](title, message),
    showDialog: (open: boolean) => surface.setState({ dialog: open }),
    crash: () => surface.setState({ crash: true }),
    // The typed client, for comparing it with the raw bridge.
    invoke: (name: JsonCommandName, args?: Record<string, unknown>) => (invoke as (n: string, a?: unknown) => Promise<unknown>)(name, args),
    firstPaintMs: firstPaintAt,
    usableBoardListMs: usableBoardListAt,
    editing: Object.freeze(editing),
    canvas: Object.freeze(canvasTestApi),
    canvasBench: async (what: "panZoomImages" | "mixed" | "visibleNotes") => {
      const b = await import("../canvas/bench");
      return what === "panZoomImages" ? b.benchPanZoomImages() : what === "mixed" ? b.benchMixed() : b.benchVisibleNotes();
    },
    violations: () => violations.slice(),
    collabBench: async (what: "preview" | "conversion") => {
      const b = await import("../collab/bench");
      return what === "preview" ? b.benchPreview() : b.benchConversion();
    },
    syncBench: async (seconds?: number) => (await import("../accounts/sync/bench")).benchSyncProgress(seconds),
    intake: async () => plain((await import("../intake/bench")).intakeFigures),
    pureRef: async () => plain((await import("../intake/pureref/importBoard")).pureRefFigures),
    resetIntake: async () => (await import("../intake/bench")).resetIntakeFigures(),
    serialSaves: async (paths: string[]) => (await import("../intake/bench")).benchSerialSaves(paths),
    exportBench: async (format: "png" | "jpeg" | "pdf", scale: number, count?: number, options?: { keep?: boolean; reference?: boolean }) =>
      (await import("../intake/bench")).benchExport(format, scale, count, options),
    editingBench: async (what: "arrange" | "paste", count?: number) => {
      const b = await import("../editing/bench");
      return what === "arrange" ? b.benchArrange(count) : b.benchPaste(count);
    },
    // The first-run help out of the way, for tests about something else.
    skipOnboarding: () => {
      const o = onboardingStore.getState();
      o.completeWelcome();
      o.dismissChecklist();
      for (const h of HINTS) o.markHintSeen(h);
    },
    onboarding: () => plain(onboardingStore.getState()),
  };
  Object.defineProperty(window, "__TOBREL_TEST__", { value: Object.freeze(hook), configurable: false });
}
