// The user's preferences, persisted whole as JSON under "tobrel-global-settings". Every action
// builds a new record, writes it and publishes it; an argument that fails its guard changes nothing.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import {
  DEFAULT_NOTE_PALETTE,
  DEFAULT_TODO_PALETTE,
  HEX_COLOR,
  isValidColor,
  migrateOldColor,
  toHexColor,
  type ColorStyle,
  type PaletteSlot,
  type ThemeName,
} from "../theme/colors";
import { pageStorage, type KeyValueStorage } from "./pageStorage";

export const SETTINGS_KEY = "tobrel-global-settings";
export const OLD_SETTINGS_KEY = "tobrel-unified-settings";

export const IMAGE_SIZES = ["small", "medium", "large", "fit"] as const;
export type InitialImageSize = (typeof IMAGE_SIZES)[number];

export interface Settings {
  defaultNoteColor: string;
  defaultTodoColor: string;
  canvasBackground: { light: string; dark: string };
  noteColorPalette: PaletteSlot[];
  todoColorPalette: PaletteSlot[];
  gridSize: number;
  showGrid: boolean;
  allowExternalImages: boolean;
  initialImageSize: InitialImageSize;
  initialImageSizeUpdatedAt: number;
  initialImageSizeOwnerId: string | null;
  wheelMode: "pan" | "zoom";
  homeBoardId: string | null;
  imageFormat: "original" | "webp";
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

export function defaultSettings(): Settings {
  return {
    defaultNoteColor: DEFAULT_NOTE_PALETTE[0].light.background,
    defaultTodoColor: DEFAULT_TODO_PALETTE[0].light.background,
    canvasBackground: { light: "#FAFAF9", dark: "#121314" },
    noteColorPalette: clone(DEFAULT_NOTE_PALETTE) as PaletteSlot[],
    todoColorPalette: clone(DEFAULT_TODO_PALETTE) as PaletteSlot[],
    gridSize: 20,
    showGrid: true,
    allowExternalImages: false,
    initialImageSize: "medium",
    initialImageSizeUpdatedAt: 0,
    initialImageSizeOwnerId: null,
    wheelMode: "pan",
    homeBoardId: null,
    imageFormat: "original",
  };
}

export const clampGrid = (n: number) => Math.min(100, Math.max(10, n));
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// New notes and to-do lists take this colour, and the element schema takes only hexadecimal
// colours: an rgb()/hsl() value is converted, an older palette colour mapped, anything else
// falls back to the default.
function defaultElementColor(v: unknown, kind: "note" | "todo", fallback: string): string {
  if (typeof v !== "string") return fallback;
  const hex = toHexColor(v);
  if (!hex || !HEX_COLOR.test(hex)) return fallback;
  return migrateOldColor(hex, kind);
}

function validStyle(c: unknown): c is ColorStyle {
  return isObject(c) && typeof c.background === "string" && typeof c.text === "string" && isValidColor(c.background) && isValidColor(c.text);
}

function normaliseStyle(stored: ColorStyle, def: ColorStyle): ColorStyle {
  return stored.background.toLowerCase() === def.background.toLowerCase() ? { ...def, ...stored } : { ...stored };
}

// A stored palette: 8 slots as they are, the older 10 cut to 8, any other length refused (the
// defaults); a slot that is not a light and a dark style is its default.
export function normalisePalette(v: unknown, defaults: readonly PaletteSlot[]): PaletteSlot[] {
  if (!Array.isArray(v) || (v.length !== 8 && v.length !== 10)) return clone(defaults) as PaletteSlot[];
  return v.slice(0, 8).map((slot, i) => {
    const def = defaults[i];
    if (!isObject(slot) || !validStyle(slot.light) || !validStyle(slot.dark)) return clone(def);
    return { light: normaliseStyle(slot.light, def.light), dark: normaliseStyle(slot.dark, def.dark) };
  });
}

export function normaliseSettings(raw: Record<string, unknown>): Settings {
  const d = defaultSettings();
  const bg = isObject(raw.canvasBackground) ? raw.canvasBackground : {};
  return {
    defaultNoteColor: defaultElementColor(raw.defaultNoteColor, "note", d.defaultNoteColor),
    defaultTodoColor: defaultElementColor(raw.defaultTodoColor, "todo", d.defaultTodoColor),
    canvasBackground: {
      light: isValidColor(bg.light) ? bg.light : d.canvasBackground.light,
      dark: isValidColor(bg.dark) ? bg.dark : d.canvasBackground.dark,
    },
    noteColorPalette: normalisePalette(raw.noteColorPalette, DEFAULT_NOTE_PALETTE),
    todoColorPalette: normalisePalette(raw.todoColorPalette, DEFAULT_TODO_PALETTE),
    gridSize: finite(raw.gridSize) ? clampGrid(raw.gridSize) : d.gridSize,
    showGrid: typeof raw.showGrid === "boolean" ? raw.showGrid : d.showGrid,
    allowExternalImages: typeof raw.allowExternalImages === "boolean" ? raw.allowExternalImages : d.allowExternalImages,
    initialImageSize: IMAGE_SIZES.includes(raw.initialImageSize as InitialImageSize) ? (raw.initialImageSize as InitialImageSize) : d.initialImageSize,
    initialImageSizeUpdatedAt: finite(raw.initialImageSizeUpdatedAt) && raw.initialImageSizeUpdatedAt >= 0 ? raw.initialImageSizeUpdatedAt : 0,
    initialImageSizeOwnerId: typeof raw.initialImageSizeOwnerId === "string" && raw.initialImageSizeOwnerId.length > 0 ? raw.initialImageSizeOwnerId : null,
    wheelMode: raw.wheelMode === "zoom" ? "zoom" : "pan",
    homeBoardId: typeof raw.homeBoardId === "string" ? raw.homeBoardId : null,
    imageFormat: raw.imageFormat === "webp" ? "webp" : "original",
  };
}

function readObject(storage: KeyValueStorage, key: string): Record<string, unknown> | null {
  try {
    const text = storage.getItem(key);
    if (text === null) return null;
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

// Reads the stored record, taking the grid from the older key where the current one lacks it;
// the older key is removed once its values are safely written under the current one.
export function loadSettings(storage: KeyValueStorage): Settings {
  const current = readObject(storage, SETTINGS_KEY);
  const old = readObject(storage, OLD_SETTINGS_KEY);
  const merged: Record<string, unknown> = { ...(current ?? {}) };
  let copied = false;
  if (old) {
    if (!finite(merged.gridSize) && finite(old.gridSize)) {
      merged.gridSize = clampGrid(old.gridSize);
      copied = true;
    }
    if (typeof merged.showGrid !== "boolean" && typeof old.showGrid === "boolean") {
      merged.showGrid = old.showGrid;
      copied = true;
    }
  }
  const settings = !current && !copied ? defaultSettings() : normaliseSettings(merged);
  const remove = () => {
    try {
      storage.removeItem(OLD_SETTINGS_KEY);
    } catch {
      // A failed removal is read again next time; nothing is lost.
    }
  };
  if (copied) {
    try {
      storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
      remove();
    } catch {
      // Keep the older key: its values are not stored anywhere else yet.
    }
  } else {
    remove();
  }
  return settings;
}

export interface SettingsState {
  settings: Settings;
  setDefaultNoteColor(color: string): void;
  setDefaultTodoColor(color: string): void;
  setCanvasBackground(theme: ThemeName, color: string): void;
  setNoteColorSlot(index: number, theme: ThemeName, color: ColorStyle): void;
  setTodoColorSlot(index: number, theme: ThemeName, color: ColorStyle): void;
  getNoteColorsForTheme(theme: ThemeName): ColorStyle[];
  getTodoColorsForTheme(theme: ThemeName): ColorStyle[];
  setAllowExternalImages(flag: boolean): void;
  setGridSize(size: number): void;
  setShowGrid(flag: boolean): void;
  setInitialImageSize(preset: InitialImageSize): void;
  applySyncedInitialImageSize(preset: InitialImageSize, updatedAt: number, ownerId: string): void;
  setInitialImageSizeOwner(ownerId: string | null): void;
  setWheelMode(mode: "pan" | "zoom"): void;
  setHomeBoardId(id: string): void;
  clearHomeBoardId(): void;
  setImageFormat(format: "original" | "webp"): void;
  resetToDefaults(): void;
}

export interface SettingsEnv {
  storage: () => KeyValueStorage;
  now: () => number;
}

export function createSettingsStore(env: Partial<SettingsEnv> = {}): StoreApi<SettingsState> {
  const e: SettingsEnv = { storage: pageStorage, now: () => Date.now(), ...env };
  let initial: Settings;
  try {
    initial = loadSettings(e.storage());
  } catch {
    initial = defaultSettings();
  }

  return createStore<SettingsState>()((set, get) => {
    const change = (next: Partial<Settings>) => {
      const settings = { ...get().settings, ...next };
      try {
        e.storage().setItem(SETTINGS_KEY, JSON.stringify(settings));
      } catch {
        // Settings writes that fail are silent; the change holds for this run.
      }
      set({ settings });
    };
    const slot = (key: "noteColorPalette" | "todoColorPalette") => (index: number, theme: ThemeName, color: ColorStyle) => {
      if (!Number.isInteger(index) || index < 0 || index > 7 || !validStyle(color)) return;
      const palette = get().settings[key].map((s, i) => (i === index ? { ...s, [theme]: { ...color } } : s));
      change({ [key]: palette } as Partial<Settings>);
    };
    return {
      settings: initial,
      setDefaultNoteColor: (c) => {
        const hex = typeof c === "string" ? toHexColor(c) : null;
        if (hex) change({ defaultNoteColor: hex });
      },
      setDefaultTodoColor: (c) => {
        const hex = typeof c === "string" ? toHexColor(c) : null;
        if (hex) change({ defaultTodoColor: hex });
      },
      setCanvasBackground: (theme, c) => {
        if (isValidColor(c)) change({ canvasBackground: { ...get().settings.canvasBackground, [theme]: c } });
      },
      setNoteColorSlot: slot("noteColorPalette"),
      setTodoColorSlot: slot("todoColorPalette"),
      getNoteColorsForTheme: (theme) => get().settings.noteColorPalette.map((s) => s[theme]),
      getTodoColorsForTheme: (theme) => get().settings.todoColorPalette.map((s) => s[theme]),
      setAllowExternalImages: (flag) => change({ allowExternalImages: !!flag }),
      setGridSize: (size) => finite(size) && change({ gridSize: clampGrid(size) }),
      setShowGrid: (flag) => change({ showGrid: !!flag }),
      setInitialImageSize: (preset) => IMAGE_SIZES.includes(preset) && change({ initialImageSize: preset, initialImageSizeUpdatedAt: e.now() }),
      applySyncedInitialImageSize: (preset, updatedAt, ownerId) => {
        if (!IMAGE_SIZES.includes(preset) || !finite(updatedAt) || updatedAt < 0) return;
        if (typeof ownerId !== "string" || ownerId.length === 0) return;
        change({ initialImageSize: preset, initialImageSizeUpdatedAt: updatedAt, initialImageSizeOwnerId: ownerId });
      },
      setInitialImageSizeOwner: (ownerId) => {
        if (ownerId !== null && (typeof ownerId !== "string" || ownerId.length === 0)) return;
        if (get().settings.initialImageSizeOwnerId === ownerId) return;
        change({ initialImageSizeOwnerId: ownerId });
      },
      setWheelMode: (mode) => (mode === "pan" || mode === "zoom") && change({ wheelMode: mode }),
      setHomeBoardId: (id) => change({ homeBoardId: id }),
      clearHomeBoardId: () => change({ homeBoardId: null }),
      setImageFormat: (format) => (format === "original" || format === "webp") && change({ imageFormat: format }),
      resetToDefaults: () => change({ ...defaultSettings(), initialImageSizeUpdatedAt: e.now() }),
    };
  });
}

export const settingsStore = createSettingsStore();

export function useSettingsStore<T>(selector: (s: SettingsState) => T): T {
  return useStore(settingsStore, selector);
}
