// What the link, title and colour dialogs decide, apart from how they look: validation, the saved
// record, the title's effect on a to-do list and its column, and the hexadecimal colour rules.
import type { StoreApi } from "zustand";
import type { BoardStore, ElementPatch } from "../../board/boardStore";
import type { BoardElement, LinkElement } from "../../board/schema";
import { restackColumn } from "../columns/layout";
import { TODO_TITLE_BAR } from "../../canvas/text";
import { sanitizeSvg } from "../../board/svg/sanitize";

type Store = StoreApi<BoardStore>;
export const TEXT_MAX = 1000;
export const EXAMPLE_URL = "https://example.com";

// --- Colour -----------------------------------------------------------------------------------
const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

// The typed text as a colour: trimmed, "#" put in front when missing; null when not 3, 6 or 8 hex digits.
export function typedHex(text: string): string | null {
  const t = text.trim();
  const c = t.startsWith("#") ? t : "#" + t;
  return HEX.test(c) ? c : null;
}

// The colour saved: lower case, a 3-digit colour spread to 6 digits.
export function savedHex(color: string): string {
  const c = color.toLowerCase();
  return c.length === 4 ? "#" + [...c.slice(1)].map((d) => d + d).join("") : c;
}

export function updateSwatchColor(store: Store, id: string, color: string): void {
  const e = store.getState().elements.find((x) => x.id === id);
  if (!e || e.type !== "swatch") throw new Error(`Swatch with id ${id} not found`);
  if (HEX.test(color)) store.getState().updateElement(id, { color });
}

// --- Title --------------------------------------------------------------------------------------
export function saveTitle(store: Store, id: string, text: string): void {
  const s = store.getState();
  const el = s.elements.find((x) => x.id === id);
  if (!el) return;
  const title = text.slice(0, TEXT_MAX);
  const patch: ElementPatch = { title: title === "" ? undefined : title };
  if (el.type === "todo") {
    const had = !!el.title;
    if (!had && title) patch.height = el.height + TODO_TITLE_BAR;
    else if (had && !title) patch.height = Math.max(1, el.height - TODO_TITLE_BAR);
  }
  const column = s.elements.find((c) => c.type === "column" && c.children.includes(id));
  if (column && column.type === "column") {
    const byId = new Map(s.elements.map((e) => [e.id, e] as const));
    const changed = { ...el, ...patch } as BoardElement;
    const patches = restackColumn(column, byId, changed);
    patches.set(id, { ...patch, ...(patches.get(id) ?? {}) });
    s.updateElements(patches);
  } else s.updateElement(id, patch);
}

// --- Link ---------------------------------------------------------------------------------------
export interface LinkForm {
  linkType: "board" | "url";
  label: string;
  url: string;
  targetBoardId: string;
  previewType: "none" | "icon" | "upload";
  icon: string | null;
  image: string | null;
}
export type LinkErrors = Partial<Record<"label" | "url" | "targetBoardId", string>>;

export function formOfLink(link: LinkElement): LinkForm {
  const src = link.previewImageSrc ?? "";
  const iconId = src.startsWith("icon:") ? src.slice(5) : null;
  const upload = src.startsWith("data:") || src.startsWith("asset://");
  return {
    linkType: link.linkType === "url" ? "url" : "board",
    label: link.label ?? "",
    url: link.url ?? "",
    targetBoardId: link.targetBoardId ?? "",
    previewType: iconId !== null ? "icon" : upload ? "upload" : "none",
    icon: iconId !== null && LINK_ICON_IDS.includes(iconId) ? iconId : null,
    image: upload ? src : null,
  };
}

export function isWebAddress(text: string): boolean {
  try {
    const u = new URL(text.trim());
    return u.protocol === "http:" || u.protocol === "https:" || u.protocol === "mailto:";
  } catch {
    return false;
  }
}

export function validateLink(f: LinkForm): LinkErrors {
  const errors: LinkErrors = {};
  if (!f.label.trim()) errors.label = "Label is required";
  if (f.linkType === "url") {
    if (!f.url.trim()) errors.url = "URL is required";
    else if (!isWebAddress(f.url)) errors.url = `Please enter a valid URL (e.g., ${EXAMPLE_URL})`;
  } else if (!f.targetBoardId) errors.targetBoardId = "Please select a target board";
  return errors;
}

// The patch Save writes; fields the other link type uses are removed.
export function linkPatch(f: LinkForm): ElementPatch {
  const preview = f.previewType === "icon" && f.icon ? "icon:" + f.icon : f.previewType === "upload" && f.image ? f.image : undefined;
  return {
    linkType: f.linkType,
    label: f.label.trim().slice(0, TEXT_MAX),
    url: f.linkType === "url" ? f.url.trim() : undefined,
    targetBoardId: f.linkType === "board" ? f.targetBoardId : undefined,
    previewImageSrc: preview,
  };
}

export interface BoardChoice { id: string; name: string }
export function boardChoices(boards: readonly BoardChoice[], currentId: string | null, filter: string): BoardChoice[] {
  const f = filter.trim().toLowerCase();
  return boards
    .filter((b) => b.id !== currentId)
    .sort((a, b) => a.name.localeCompare(b.name))
    .filter((b) => !f || b.name.toLowerCase().includes(f));
}

export function boardChoicePlaceholder(others: number, matching: number, filter: string): string {
  if (others === 0) return "No other boards available";
  if (filter.trim() && matching === 0) return "No boards match filter";
  return `Select a board... (${matching} available)`;
}

export const PREVIEW_MAX_BYTES = 512_000;
const PREVIEW_FORM = /^data:image\/(png|jpeg|jpg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/]+=*$/;
export interface PreviewRefusal { title: string; message: string }

export function previewTooLarge(size: number): PreviewRefusal | null {
  if (size <= PREVIEW_MAX_BYTES) return null;
  return { title: "Image too large", message: `File is ${Math.round(size / 1024)}KB. Maximum allowed size is ${PREVIEW_MAX_BYTES / 1024}KB.` };
}

const INVALID_FORMAT: PreviewRefusal = { title: "Invalid image format", message: "Supported formats: PNG, JPEG, GIF, WebP, SVG." };

// A read data address as the preview kept: the accepted form only; an SVG sanitised first.
export function acceptPreview(dataUrl: string): { src: string } | PreviewRefusal {
  if (!PREVIEW_FORM.test(dataUrl)) return INVALID_FORMAT;
  if (!dataUrl.startsWith("data:image/svg+xml;")) return { src: dataUrl };
  try {
    const text = new TextDecoder().decode(Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(",") + 1)), (c) => c.charCodeAt(0)));
    const clean = sanitizeSvg(text);
    if (!clean.trim()) return INVALID_FORMAT;
    const bytes = new TextEncoder().encode(clean);
    let bin = "";
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { src: "data:image/svg+xml;base64," + btoa(bin) };
  } catch {
    return INVALID_FORMAT;
  }
}

export const LINK_ICONS: readonly [string, string][] = [
  ["paintBrush", "Paint Brush"], ["palette", "Palette"], ["pencil", "Pencil"], ["ruler", "Ruler"], ["swatchbook", "Swatchbook"],
  ["camera", "Camera"], ["image", "Image"], ["images", "Images"], ["film", "Film"], ["video", "Video"], ["tree", "Tree"],
  ["mountain", "Mountain"], ["cloud", "Cloud"], ["sun", "Sun"], ["moon", "Moon"], ["water", "Water"], ["leaf", "Leaf"],
  ["user", "User"], ["users", "Users"], ["heart", "Heart"], ["star", "Star"], ["home", "Home"], ["book", "Book"],
  ["music", "Music"], ["coffee", "Coffee"], ["lightbulb", "Lightbulb"], ["gem", "Gem"], ["gift", "Gift"], ["clock", "Clock"],
  ["calendar", "Calendar"], ["map", "Map"], ["globe", "Globe"], ["bolt", "Bolt"], ["fire", "Fire"], ["magic", "Magic"],
  ["infinity", "Infinity"], ["compass", "Compass"], ["search", "Search"], ["tag", "Tag"], ["folder", "Folder"],
  ["bookmark", "Bookmark"], ["link", "Link"], ["paperclip", "Paperclip"],
];
export const LINK_ICON_IDS = LINK_ICONS.map(([id]) => id);
