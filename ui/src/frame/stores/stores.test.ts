import { setLogSink, type LogLevel } from "../../platform/logger";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { createAppStore, THEME_KEY } from "./appStore";
import type { KeyValueStorage } from "./pageStorage";
import { createSettingsStore, normalisePalette, OLD_SETTINGS_KEY, SETTINGS_KEY } from "./settingsStore";
import { createWindowPinStore, pinReasonText, toggleWindowPinFromUser } from "./windowPinStore";
import { DEFAULT_NOTE_PALETTE } from "../theme/colors";

class MemoryStorage implements KeyValueStorage {
  data = new Map<string, string>();
  log: string[] = [];
  failWrites = false;
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.log.push(`set ${k}`);
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.log.push(`remove ${k}`);
    this.data.delete(k);
  }
}

const warnings: string[] = [];
const fake = installFakeBridge();
beforeEach(() => {
  warnings.length = 0;
  fake.reset();
  setLogSink((level: LogLevel, line) => level === "warn" && warnings.push(line.replace(/^\S+ /, "")));
});

const slots = (n: number) => Array.from({ length: n }, (_, i) => DEFAULT_NOTE_PALETTE[i % 8]);

describe("settings and theme loaded from storage", () => {
  it.each([
    ["theme blue", { [THEME_KEY]: "blue" }, (s: ReturnType<typeof load>) => s.theme, "dark"],
    ["theme light", { [THEME_KEY]: "light" }, (s: ReturnType<typeof load>) => s.theme, "light"],
    ["gridSize 5", { [SETTINGS_KEY]: '{"gridSize":5}' }, (s: ReturnType<typeof load>) => s.settings.gridSize, 10],
    ["gridSize 500", { [SETTINGS_KEY]: '{"gridSize":500}' }, (s: ReturnType<typeof load>) => s.settings.gridSize, 100],
    ["a list instead of a record", { [SETTINGS_KEY]: "[1]" }, (s: ReturnType<typeof load>) => s.settings.gridSize, 20],
    [
      "10 palette slots",
      { [SETTINGS_KEY]: JSON.stringify({ noteColorPalette: slots(10) }) },
      (s: ReturnType<typeof load>) => s.settings.noteColorPalette.length,
      8,
    ],
    [
      "7 palette slots",
      { [SETTINGS_KEY]: JSON.stringify({ noteColorPalette: slots(7).map(() => DEFAULT_NOTE_PALETTE[3]) }) },
      (s: ReturnType<typeof load>) => s.settings.noteColorPalette[0].light.background,
      DEFAULT_NOTE_PALETTE[0].light.background,
    ],
    [
      "an rgb() default note colour",
      { [SETTINGS_KEY]: '{"defaultNoteColor":"rgb(18, 52, 86)"}' },
      (s: ReturnType<typeof load>) => s.settings.defaultNoteColor,
      "#123456",
    ],
    [
      "an hsl() default to-do colour",
      { [SETTINGS_KEY]: '{"defaultTodoColor":"hsl(0, 100%, 50%)"}' },
      (s: ReturnType<typeof load>) => s.settings.defaultTodoColor,
      "#ff0000",
    ],
    [
      "a style variable as default note colour",
      { [SETTINGS_KEY]: '{"defaultNoteColor":"var(--el-sky-fill)"}' },
      (s: ReturnType<typeof load>) => s.settings.defaultNoteColor,
      "#F2DD9D",
    ],
    [
      "an older palette note colour",
      { [SETTINGS_KEY]: '{"defaultNoteColor":"#dae8f5"}' },
      (s: ReturnType<typeof load>) => s.settings.defaultNoteColor,
      "#A6E8FF",
    ],
  ])("%s", (_what, stored, pick, expected) => {
    expect(pick(load(new MemoryStorage(stored)))).toEqual(expected);
  });

  function load(storage: MemoryStorage) {
    const app = createAppStore({ storage: () => storage, isNarrow: () => false });
    const settings = createSettingsStore({ storage: () => storage });
    return { theme: app.getState().theme, settings: settings.getState().settings };
  }

  it("migrates the older key and removes it only after the write", () => {
    const storage = new MemoryStorage({ [OLD_SETTINGS_KEY]: '{"gridSize":40}' });
    expect(createSettingsStore({ storage: () => storage }).getState().settings.gridSize).toBe(40);
    expect(JSON.parse(storage.getItem(SETTINGS_KEY)!).gridSize).toBe(40);
    expect(storage.log).toEqual([`set ${SETTINGS_KEY}`, `remove ${OLD_SETTINGS_KEY}`]);

    const refusing = new MemoryStorage({ [OLD_SETTINGS_KEY]: '{"gridSize":40}' });
    refusing.failWrites = true;
    createSettingsStore({ storage: () => refusing });
    expect(refusing.getItem(OLD_SETTINGS_KEY)).toBe('{"gridSize":40}');
  });

  it("ignores a non-finite grid size and changes the theme in memory when storage refuses", () => {
    const storage = new MemoryStorage();
    const settings = createSettingsStore({ storage: () => storage });
    settings.getState().setGridSize(NaN);
    expect(settings.getState().settings.gridSize).toBe(20);
    storage.failWrites = true;
    const app = createAppStore({ storage: () => storage, isNarrow: () => false });
    app.getState().setTheme("light");
    expect(app.getState().theme).toBe("light");
    expect(warnings.some((w) => w.startsWith("[WARN ] [AppStore] Failed to save theme to localStorage"))).toBe(true);
  });

  it("leaves the sidebar closed and its key untouched on a narrow window", () => {
    const storage = new MemoryStorage();
    const app = createAppStore({ storage: () => storage, isNarrow: () => true });
    expect(app.getState().sidebarOpen).toBe(false);
    app.getState().setSidebarOpen(true);
    expect(storage.log).toEqual([]);
    expect(createAppStore({ storage: () => storage, isNarrow: () => false }).getState().sidebarOpen).toBe(true);
  });

  it("a palette of 10 slots is cut to 8, of 7 refused", () => {
    expect(normalisePalette(slots(10), DEFAULT_NOTE_PALETTE)).toHaveLength(8);
    expect(normalisePalette(slots(7), DEFAULT_NOTE_PALETTE)).toEqual(DEFAULT_NOTE_PALETTE);
  });
});

describe("board list actions", () => {
  const b = (id: string, extra: object = {}) => ({ id, name: id, createdAt: "t", updatedAt: "t", ...extra });

  it("moves nothing that another account owns", () => {
    const app = createAppStore({ storage: () => new MemoryStorage(), planMove: () => [{ boardId: "a", sortKey: "a1" }] });
    app.getState().setBoards([b("a", { ownerId: "someone" }), b("c")]);
    const before = app.getState().boards;
    expect(app.getState().moveBoard({ boardId: "a", parentId: null, afterId: "c", beforeId: null }, "me")).toBeNull();
    expect(app.getState().boards).toBe(before);
    expect(warnings).toContain('[WARN ] [AppStore] Boards shared with you keep their owner\u2019s order; not moving {"boardId":"a"}');
  });

  it("applies a planned move, refuses a move below itself, and keeps lists without duplicates", () => {
    const app = createAppStore({ storage: () => new MemoryStorage(), planMove: () => [{ boardId: "a", sortKey: "a5" }] });
    app.getState().setBoards([b("a"), b("f"), b("k", { parentId: "a" }), b("t", { isTemplate: true })]);
    expect(app.getState().templates.map((x) => x.id)).toEqual(["t"]);
    app.getState().addBoard(b("f"));
    expect(app.getState().boards).toHaveLength(3);
    expect(app.getState().moveBoard({ boardId: "a", parentId: "k", afterId: null, beforeId: null }, null)).toBeNull();
    expect(app.getState().moveBoard({ boardId: "a", parentId: "f", afterId: null, beforeId: null }, null)).toEqual([{ boardId: "a", sortKey: "a5" }]);
    expect(app.getState().boards.find((x) => x.id === "a")).toMatchObject({ parentId: "f", sortKey: "a5" });
    app.getState().deleteBoard("f");
    expect(app.getState().boards.find((x) => x.id === "a")?.parentId).toBeNull();
  });
});

describe("window pin", () => {
  it("answers unsupported under Wayland without asking the shell", async () => {
    fake.handle("get_window_pin_support", () => ({ supported: false, reason: "wayland" }));
    const pin = createWindowPinStore(() => new MemoryStorage());
    await pin.getState().init();
    await expect(pin.getState().toggle()).resolves.toBe("unsupported");
    expect(fake.callsTo("plugin:window|set_always_on_top")).toHaveLength(0);
    expect(pinReasonText(pin.getState().support!.reason)).toBe("Not available on Wayland; use your window manager's keep-above");
    const shown: string[] = [];
    await toggleWindowPinFromUser({ info: (t) => shown.push(t), error: (t) => shown.push(t) }, pin);
    expect(shown).toEqual(["Not available on Wayland; use your window manager's keep-above"]);
    expect(fake.callsTo("plugin:window|set_always_on_top")).toHaveLength(0);
  });

  it("reads a malformed support reply as reason unknown", async () => {
    fake.handle("get_window_pin_support", () => ({}));
    const pin = createWindowPinStore(() => new MemoryStorage());
    await Promise.all([pin.getState().init(), pin.getState().init()]);
    expect(pin.getState().support).toEqual({ supported: false, reason: "unknown" });
    expect(fake.callsTo("get_window_pin_support")).toHaveLength(1);
  });

  it("pins, persists, and restores the pin at the next start", async () => {
    const storage = new MemoryStorage();
    const pin = createWindowPinStore(() => storage);
    await pin.getState().init();
    await expect(pin.getState().toggle()).resolves.toBe("pinned");
    expect(storage.getItem("tobrel-window-pin")).toBe("true");
    const next = createWindowPinStore(() => storage);
    await next.getState().init();
    expect(next.getState().applied).toBe(true);
    expect(fake.callsTo("plugin:window|set_always_on_top").map((c) => c.args)).toEqual([
      { label: "main", value: true },
      { label: "main", value: true },
    ]);
  });
});
