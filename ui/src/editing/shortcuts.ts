// The editor's keyboard commands: one table, matched with exact modifiers (Ctrl meaning Cmd on
// macOS), bound once to the window, and listed by the help dialog and the toolbar's key hints.
import { createLogger } from "../platform/logger";
import { isOpen } from "../frame/kit/counters";

export type ShortcutCategory = "element-creation" | "selection" | "editing" | "rotation" | "layers" | "arrange" | "modifiers" | "other";
export type Modifier = "ctrl" | "shift" | "alt" | "meta";
export type Platform = "mac" | "windows" | "linux";

export interface Shortcut {
  id: string;
  description: string;
  category: ShortcutCategory;
  key: string;
  alternateKeys?: string[];
  modifiers?: Modifier[];
  useKeyCode?: boolean;
  keyCodes?: string[];
  displayKey?: string;
  handler(event: KeyboardEvent): unknown;
  enabledWhen?(): boolean;
  allowInInputs?: boolean;
}

// What the table's actions and conditions close over.
export interface ShortcutOps {
  canEdit(): boolean;
  hasSelection(): boolean;
  singleImage(): boolean;
  arrangeable(): boolean;
  hasClipboard(): boolean;
  canUndo(): boolean;
  canRedo(): boolean;
  deleteSelected(): void;
  deselectAll(): void;
  selectAll(): void;
  tool(id: "note" | "todo" | "swatch" | "column" | "link" | "connector"): void;
  uploadImage(): void;
  save(): Promise<unknown>;
  resetViewportOrImage(): void;
  copy(): void;
  cut(): void;
  duplicate(): void;
  paste(): void;
  undo(): void;
  redo(): void;
  rotate(by: 90 | -90): void;
  resetRotation(): void;
  mirror(axis: "x" | "y"): void;
  bringToFront(): void;
  sendToBack(): void;
  bringForward(): void;
  sendBackward(): void;
  toggleLock(): void;
  toggleGrid(): void;
  toggleSidebar(): void;
  renameBoard(): void;
  arrange(action: "auto-arrange" | "spread", shuffle?: boolean): void;
  togglePinWindow(): unknown;
  toggleCompactMode(): void;
}

const log = createLogger("KeyboardShortcuts");

export function buildShortcuts(ops: ShortcutOps, desktop: boolean): Shortcut[] {
  const edit = () => ops.canEdit();
  const editSel = () => ops.canEdit() && ops.hasSelection();
  const rot = () => ops.canEdit() && ops.singleImage();
  const arr = () => ops.canEdit() && ops.arrangeable();
  const C: Modifier[] = ["ctrl"];
  const CS: Modifier[] = ["ctrl", "shift"];
  const table: Shortcut[] = [
    {
      id: "delete-selected",
      key: "Delete",
      alternateKeys: ["Backspace"],
      description: "Delete selected",
      category: "selection",
      enabledWhen: editSel,
      handler: () => ops.deleteSelected(),
    },
    { id: "deselect-all", key: "Escape", description: "Deselect", category: "selection", allowInInputs: true, handler: () => ops.deselectAll() },
    { id: "select-all", key: "a", modifiers: C, description: "Select all", category: "selection", handler: () => ops.selectAll() },
    { id: "create-note", key: "n", description: "Create note", category: "element-creation", enabledWhen: edit, handler: () => ops.tool("note") },
    { id: "create-todo", key: "t", description: "Create todo", category: "element-creation", enabledWhen: edit, handler: () => ops.tool("todo") },
    { id: "create-swatch", key: "s", description: "Create swatch", category: "element-creation", enabledWhen: edit, handler: () => ops.tool("swatch") },
    { id: "create-column", key: "c", description: "Create column", category: "element-creation", enabledWhen: edit, handler: () => ops.tool("column") },
    { id: "create-link", key: "k", description: "Create link", category: "element-creation", enabledWhen: edit, handler: () => ops.tool("link") },
    {
      id: "toggle-connector-mode",
      key: "j",
      description: "Toggle connector mode",
      category: "element-creation",
      enabledWhen: edit,
      handler: () => ops.tool("connector"),
    },
    { id: "upload-image", key: "i", description: "Upload image", category: "element-creation", enabledWhen: edit, handler: () => ops.uploadImage() },
    {
      id: "save-board",
      key: "s",
      modifiers: C,
      description: "Save board",
      category: "editing",
      enabledWhen: edit,
      handler: () =>
        ops.save().then(
          () => log.info("Board saved"),
          (e) => log.error("Failed to save board", e),
        ),
    },
    {
      id: "reset-viewport-or-image",
      key: "0",
      modifiers: C,
      description: "Reset image size or viewport",
      category: "editing",
      handler: () => ops.resetViewportOrImage(),
    },
    { id: "copy", key: "c", modifiers: C, description: "Copy", category: "editing", enabledWhen: () => ops.hasSelection(), handler: () => ops.copy() },
    { id: "cut", key: "x", modifiers: C, description: "Cut", category: "editing", enabledWhen: editSel, handler: () => ops.cut() },
    { id: "duplicate", key: "d", modifiers: C, description: "Duplicate", category: "editing", enabledWhen: editSel, handler: () => ops.duplicate() },
    {
      id: "paste",
      key: "v",
      modifiers: C,
      description: "Paste",
      category: "editing",
      enabledWhen: () => ops.canEdit() && ops.hasClipboard(),
      handler: () => ops.paste(),
    },
    {
      id: "undo",
      key: "z",
      modifiers: C,
      description: "Undo",
      category: "editing",
      enabledWhen: () => ops.canEdit() && ops.canUndo(),
      handler: () => ops.undo(),
    },
    {
      id: "redo-shift-z",
      key: "z",
      modifiers: CS,
      description: "Redo",
      category: "editing",
      enabledWhen: () => ops.canEdit() && ops.canRedo(),
      handler: () => ops.redo(),
    },
    {
      id: "redo-y",
      key: "y",
      modifiers: C,
      description: "Redo",
      category: "editing",
      enabledWhen: () => ops.canEdit() && ops.canRedo(),
      handler: () => ops.redo(),
    },
    {
      id: "rotate-clockwise",
      key: "]",
      alternateKeys: ["r"],
      description: "Rotate clockwise",
      category: "rotation",
      enabledWhen: rot,
      handler: () => ops.rotate(90),
    },
    {
      id: "rotate-counter-clockwise",
      key: "[",
      description: "Rotate counter-clockwise",
      category: "rotation",
      enabledWhen: rot,
      handler: () => ops.rotate(-90),
    },
    { id: "reset-rotation", key: "\\", description: "Reset rotation", category: "rotation", enabledWhen: rot, handler: () => ops.resetRotation() },
    { id: "mirror-horizontal", key: "h", description: "Mirror horizontal", category: "rotation", enabledWhen: rot, handler: () => ops.mirror("x") },
    { id: "mirror-vertical", key: "v", description: "Mirror vertical", category: "rotation", enabledWhen: rot, handler: () => ops.mirror("y") },
    {
      id: "bring-to-front",
      key: "]",
      modifiers: CS,
      useKeyCode: true,
      keyCodes: ["BracketRight"],
      description: "Bring to front",
      category: "layers",
      enabledWhen: editSel,
      handler: () => ops.bringToFront(),
    },
    {
      id: "send-to-back",
      key: "[",
      modifiers: CS,
      useKeyCode: true,
      keyCodes: ["BracketLeft"],
      description: "Send to back",
      category: "layers",
      enabledWhen: editSel,
      handler: () => ops.sendToBack(),
    },
    {
      id: "bring-forward",
      key: "]",
      modifiers: C,
      useKeyCode: true,
      keyCodes: ["BracketRight"],
      description: "Bring forward",
      category: "layers",
      enabledWhen: editSel,
      handler: () => ops.bringForward(),
    },
    {
      id: "send-backward",
      key: "[",
      modifiers: C,
      useKeyCode: true,
      keyCodes: ["BracketLeft"],
      description: "Send backward",
      category: "layers",
      enabledWhen: editSel,
      handler: () => ops.sendBackward(),
    },
    { id: "toggle-lock", key: "l", description: "Toggle lock", category: "other", enabledWhen: editSel, handler: () => ops.toggleLock() },
    { id: "toggle-grid", key: "g", description: "Toggle grid", category: "other", handler: () => ops.toggleGrid() },
    { id: "toggle-sidebar", key: "b", modifiers: C, description: "Toggle sidebar", category: "other", handler: () => ops.toggleSidebar() },
    { id: "rename-board", key: "F2", description: "Rename board", category: "other", enabledWhen: edit, handler: () => ops.renameBoard() },
    { id: "auto-arrange", key: "a", description: "Auto-arrange", category: "arrange", enabledWhen: arr, handler: () => ops.arrange("auto-arrange") },
    { id: "spread-out", key: "p", description: "Spread out", category: "arrange", enabledWhen: arr, handler: () => ops.arrange("spread") },
    {
      id: "shuffle-layout",
      key: "a",
      modifiers: ["shift"],
      description: "Shuffle layout",
      category: "arrange",
      enabledWhen: arr,
      handler: () => ops.arrange("auto-arrange", true),
    },
  ];
  if (desktop) {
    table.push(
      {
        id: "toggle-pin-window",
        key: "p",
        modifiers: CS,
        description: "Pin window on top",
        category: "other",
        allowInInputs: true,
        handler: () => ops.togglePinWindow(),
      },
      {
        id: "toggle-compact-mode",
        key: "m",
        modifiers: CS,
        description: "Compact mode",
        category: "other",
        allowInInputs: true,
        handler: () => ops.toggleCompactMode(),
      },
    );
  }
  return table;
}

export function detectPlatform(
  nav: { userAgentData?: { platform?: string }; platform?: string } | undefined = typeof navigator !== "undefined" ? (navigator as never) : undefined,
): Platform {
  const data = nav?.userAgentData?.platform;
  if (data) {
    if (/mac|ios/i.test(data)) return "mac";
  }
  const p = (nav?.platform ?? "").toUpperCase();
  if (!data && ["MAC", "IPHONE", "IPAD", "IPOD"].some((k) => p.includes(k))) return "mac";
  if (p.includes("WIN") || /win/i.test(data ?? "")) return "windows";
  return "linux";
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function matchShortcut(s: Shortcut, e: KeyLike, platform: Platform): boolean {
  if (s.enabledWhen && !s.enabledWhen()) return false;
  const keys = [s.key, ...(s.alternateKeys ?? [])].map((k) => k.toLowerCase());
  const key = (e.key ?? "").toLowerCase();
  let hit = keys.includes(key) || (!!s.useKeyCode && !!e.code && (s.keyCodes ?? []).includes(e.code));
  if (!hit && e.code) hit = keys.includes(e.code.toLowerCase());
  if (!hit) return false;
  const m = s.modifiers ?? [];
  const ctrl = m.includes("ctrl");
  if (e.ctrlKey !== (ctrl && platform !== "mac")) return false;
  if (e.metaKey !== ((ctrl && platform === "mac") || m.includes("meta"))) return false;
  if (e.shiftKey !== m.includes("shift")) return false;
  if (e.altKey !== m.includes("alt")) return false;
  return true;
}

export function isTextTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable === true;
}

// Surfaces above the board that own the keys pressed in them: dialogs, menus, popovers and lists.
const OVERLAY_SELECTOR = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="menubar"], [role="listbox"], [data-radix-popper-content-wrapper]';

// Whether a key press belongs to something above the board: a dialog or menu is open, or focus is
// inside a dialog, menu or popover. Such keys never reach the board, whichever record they match.
export function isOverlayTarget(t: EventTarget | null): boolean {
  if (isOpen("dialog") || isOpen("menu")) return true;
  const el = t as Element | null;
  return !!el && typeof el.closest === "function" && el.closest(OVERLAY_SELECTOR) !== null;
}

// Runs the first matching record; answers it (or null).
export function dispatchShortcut(
  table: readonly Shortcut[],
  e: KeyboardEvent,
  options: { disableInInputs?: boolean; platform?: Platform; preventDefault?: boolean } = {},
): Shortcut | null {
  const platform = options.platform ?? detectPlatform();
  const guarded = options.disableInInputs ?? true;
  if (guarded && isOverlayTarget(e.target)) return null;
  const inInput = guarded && isTextTarget(e.target);
  for (const s of table) {
    if (inInput && !s.allowInInputs) continue;
    if (!matchShortcut(s, e, platform)) continue;
    if (options.preventDefault ?? true) e.preventDefault();
    try {
      const r = s.handler(e);
      if (r && typeof (r as Promise<unknown>).then === "function") {
        (r as Promise<unknown>).catch((err) => console.error(`Shortcut handler error (${s.id}):`, err));
      }
    } catch (err) {
      console.error(`Shortcut handler error (${s.id}):`, err);
    }
    return s;
  }
  return null;
}

export function bindShortcuts(table: readonly Shortcut[], options?: Parameters<typeof dispatchShortcut>[2]): () => void {
  const onKey = (e: KeyboardEvent) => void dispatchShortcut(table, e, options);
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}

// The help dialog's listing.
const SECTION_TITLES: Record<string, string> = {
  "element-creation": "Element Creation",
  selection: "Selection",
  editing: "Editing",
  rotation: "Rotation",
  layers: "Layers",
  arrange: "Arrange",
  modifiers: "Modifiers",
  other: "Other",
};
export const MODIFIER_ROWS: [string, string][] = [
  ["Shift + Drag", "Disable grid snapping"],
  ["Shift + Rotate", "Snap to 15 degree angles"],
  ["Shift + Resize", "Free resize (ignore aspect ratio)"],
  ["Pinch", "Zoom (trackpad)"],
  ["Ctrl + Scroll", "Zoom at the cursor"],
  ["Two-finger scroll", "Pan"],
  ["Mouse wheel", "Pan, or zoom if set to Zoom in Settings"],
];

export function keyText(s: Pick<Shortcut, "key" | "displayKey" | "modifiers">, platform: Platform): string[] {
  const m = s.modifiers ?? [];
  const parts: string[] = [];
  if (m.includes("ctrl")) parts.push(platform === "mac" ? "Cmd" : "Ctrl");
  if (m.includes("meta") && !m.includes("ctrl")) parts.push(platform === "mac" ? "Cmd" : "Win");
  if (m.includes("alt")) parts.push("Alt");
  if (m.includes("shift")) parts.push("Shift");
  const k = s.displayKey ?? s.key;
  parts.push(k.length === 1 ? k.toUpperCase() : k);
  return parts;
}

export interface HelpSection {
  category: string;
  title: string;
  rows: { description: string; keys: string[] }[];
  fixed?: [string, string][];
}

export function helpSections(table: readonly Shortcut[], platform: Platform): HelpSection[] {
  const sections: HelpSection[] = [];
  const seen = new Set<string>();
  for (const s of table) {
    let sec = sections.find((x) => x.category === s.category);
    if (!sec) {
      sec = { category: s.category, title: SECTION_TITLES[s.category] ?? s.category, rows: [] };
      sections.push(sec);
    }
    const k = `${s.category}|${s.description}`;
    if (seen.has(k)) continue;
    seen.add(k);
    sec.rows.push({ description: s.description, keys: keyText(s, platform) });
  }
  let mods = sections.find((x) => x.category === "modifiers");
  if (!mods) {
    mods = { category: "modifiers", title: SECTION_TITLES.modifiers, rows: [] };
    sections.push(mods);
  }
  mods.fixed = MODIFIER_ROWS;
  return sections;
}

// Operations whose conditions all answer yes and whose actions do nothing, for the full listing.
export function listingOps(): ShortcutOps {
  const yes = () => true;
  const no = () => {};
  return new Proxy({} as ShortcutOps, {
    get: (_t, k) =>
      ["canEdit", "hasSelection", "singleImage", "arrangeable", "hasClipboard", "canUndo", "canRedo"].includes(String(k))
        ? yes
        : k === "save"
          ? async () => {}
          : no,
  });
}
