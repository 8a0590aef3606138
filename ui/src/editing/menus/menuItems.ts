// The items of the element menu and of the canvas menu, built from the element, the selection and
// the board; the menu component shows them.
import type { ReactNode } from "react";
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import type { BoardElement, ConnectorElement, ImageElement, TodoElement } from "../../board/schema";
import * as cmd from "../commands";
import { editorHooks, TOOLBAR_TOOL } from "../../canvas/editorHooks";
import { clearAllCompletedTodos, clearCompletedItems } from "../text/todoOps";
import { todoMeasurer } from "../text/TextOverlays";
import { COLOR_FAMILIES } from "../../frame/theme/colors";
import type { PaletteSlot, ThemeName } from "../../canvas/render/colors";

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  iconColor?: string;
  iconBorderColor?: string;
  action?(): void;
  separator?: boolean;
  layout?: "grid" | "slider";
  gridColumns?: number;
  slider?: { value: number; min: number; max: number; step: number; ariaLabel: string; formatLabel?(v: number): string; onChange(v: number): void };
}

export interface ElementMenuContext {
  store: StoreApi<BoardStore>;
  theme: ThemeName;
  notePalette: readonly PaletteSlot[];
  todoPalette: readonly PaletteSlot[];
  canWriteClipboard: boolean;
  writeClipboard(text: string): Promise<void>;
  close(): void;
}

export const CONNECTOR_COLORS: [string, string | null][] = [
  ["Default", null], ["Red", "#EF4444"], ["Orange", "#F97316"], ["Green", "#22C55E"], ["Blue", "#3B82F6"], ["Purple", "#A855F7"], ["Gray", "#6B7280"],
];

const check = (label: string, on: boolean) => (on ? `${label} ✓` : label);

function colorGrid(el: BoardElement, palette: readonly PaletteSlot[], theme: ThemeName, ctx: ElementMenuContext): MenuItem[] {
  let slots = palette.map((p) => p[theme]);
  if (slots.length === 0 && el.type === "note") slots = COLOR_FAMILIES.map((f) => ({ background: f.light.fill, border: f.light.edge, text: f.light.ink }));
  return slots.map((c, i) => ({
    label: `Color ${i + 1}`,
    layout: "grid" as const,
    iconColor: c.background,
    iconBorderColor: c.border ?? c.background,
    action: () => ctx.store.getState().updateElement(el.id, { color: c.background, colorSlotIndex: i }),
  }));
}

function titleItems(el: BoardElement, ctx: ElementMenuContext): MenuItem[] {
  const title = "title" in el ? el.title : null;
  if (typeof title === "string" && title !== "") {
    return [
      { label: "Edit Title", separator: true, action: () => editorHooks.openTitleDialog(el) },
      { label: "Remove Title", action: () => ctx.store.getState().updateElement(el.id, { title: undefined }) },
    ];
  }
  return [{ label: "Add Title", separator: true, action: () => editorHooks.openTitleDialog(el) }];
}

function copyItem(label: string, text: string, ctx: ElementMenuContext): MenuItem {
  return {
    label,
    separator: true,
    action: () => void ctx.writeClipboard(text).catch((e) => console.error(`Failed to copy ${label.toLowerCase()}:`, e)),
  };
}

function kindItems(el: BoardElement, ctx: ElementMenuContext): MenuItem[] {
  const s = ctx.store;
  switch (el.type) {
    case "image": {
      const only = [el as ImageElement];
      const items: MenuItem[] = [
        { label: "Rotate 90° CW", action: () => cmd.rotateImages(s, 90, only) },
        { label: "Rotate 90° CCW", action: () => cmd.rotateImages(s, -90, only) },
        { label: "Reset Rotation", action: () => cmd.resetRotation(s, only) },
        { label: "Mirror Horizontal", action: () => cmd.mirror(s, "x", only) },
        { label: "Mirror Vertical", action: () => cmd.mirror(s, "y", only) },
        { label: "Reset Size", action: () => cmd.resetImageSize(s, only) },
      ];
      if (!el.isPlaceholder) {
        items.push({ label: "Reload Image", separator: true, action: () => editorHooks.reloadImage(el) });
        items.push({ label: "Crop…", separator: true, action: () => editorHooks.openCrop(el) });
        if (el.crop) items.push({ label: "Reset Crop", action: () => editorHooks.resetCrop(el) });
      }
      return [...items, ...titleItems(el, ctx)];
    }
    case "note":
      return colorGrid(el, ctx.notePalette, ctx.theme, ctx);
    case "todo": {
      const t = el as TodoElement;
      const colors = ctx.todoPalette.length > 0 ? colorGrid(el, ctx.todoPalette, ctx.theme, ctx) : [];
      const items: MenuItem[] = [...colors];
      const setItems = (items: TodoElement["items"]) => s.getState().updateElement(t.id, { items });
      if (t.items.length > 0) {
        const allDone = t.items.every((i) => i.completed);
        items.push({
          label: allDone ? "Mark All Incomplete" : "Mark All Complete",
          separator: colors.length > 0,
          action: () => setItems(t.items.map((i) => ({ ...i, completed: !allDone }))),
        });
      }
      if (t.items.some((i) => i.completed)) items.push({ label: "Clear Completed Items", action: () => clearCompletedItems(s, t.id, todoMeasurer()) });
      items.push({ label: "Clear All Completed Todos", separator: true, action: () => clearAllCompletedTodos(s) });
      return [...items, ...titleItems(el, ctx)];
    }
    case "swatch": {
      const items: MenuItem[] = [
        { label: "Pick Color", action: () => { editorHooks.startColorPick(el); ctx.close(); } },
        { label: "Edit Color", separator: !ctx.canWriteClipboard, action: () => editorHooks.openColorDialog(el) },
      ];
      if (ctx.canWriteClipboard) items.push(copyItem("Copy Color", el.color, ctx));
      return [...items, ...titleItems(el, ctx)];
    }
    case "link": {
      const items: MenuItem[] = [{ label: "Edit Link", action: () => editorHooks.openLinkDialog(el) }];
      if (el.linkType === "board" && el.targetBoardId) {
        const target = el.targetBoardId;
        items.push({ label: "Go to Board", action: () => void editorHooks.openBoard(target).catch((e) => console.error("Failed to load linked board:", e)) });
        items.push(copyItem("Copy Board ID", target, ctx));
      } else if (el.linkType === "url" && el.url) {
        const url = el.url;
        items.push({ label: "Open URL", action: () => void editorHooks.openUrl(url).catch((e) => console.error("Failed to open URL:", e)) });
        items.push(copyItem("Copy URL", url, ctx));
      }
      return items;
    }
    case "connector":
      return connectorItems(el, ctx);
    default:
      return [];
  }
}

function connectorItems(c: ConnectorElement, ctx: ElementMenuContext): MenuItem[] {
  const set = (patch: Record<string, unknown>) => ctx.store.getState().updateElement(c.id, patch);
  const thickness = c.lineThickness ?? 2;
  const dash = c.dashStyle ?? "solid";
  const arrow = c.arrowDirection ?? "end";
  const items: MenuItem[] = CONNECTOR_COLORS.map(([label, color]) => ({
    label,
    layout: "grid" as const,
    iconColor: color ?? "#888888",
    iconBorderColor: color ?? "#888888",
    action: () => set({ lineColor: color ?? undefined }),
  }));
  ([["Thin (1px)", 1], ["Normal (2px)", 2], ["Thick (4px)", 4], ["Extra Thick (8px)", 8]] as const).forEach(([label, v], i) =>
    items.push({ label: check(label, thickness === v), separator: i === 0, action: () => set({ lineThickness: v }) }),
  );
  ([["Solid", "solid"], ["Dashed", "dashed"], ["Dotted", "dotted"]] as const).forEach(([label, v], i) =>
    items.push({ label: check(label, dash === v), separator: i === 0, action: () => set({ dashStyle: v }) }),
  );
  ([["No Arrow", "none"], ["Arrow at End", "end"], ["Arrow at Start", "start"], ["Arrows Both", "both"]] as const).forEach(([label, v], i) =>
    items.push({ label: check(label, arrow === v), separator: i === 0, action: () => set({ arrowDirection: v }) }),
  );
  const curved = (c.lineType ?? "straight") === "quadratic";
  items.push({
    label: curved ? "Switch to Straight" : "Switch to Curve",
    separator: true,
    action: () => (curved ? cmd.switchToStraight(ctx.store, c) : cmd.switchToCurve(ctx.store, c)),
  });
  return items;
}

const ALIGN: [string, string][] = [
  ["Align Left", "left"], ["Align Center", "center"], ["Align Right", "right"], ["Align Top", "top"], ["Align Middle", "middle"], ["Align Bottom", "bottom"],
];

function arrangeItems(count: number): MenuItem[] {
  const items: MenuItem[] = [];
  const arrange = (action: "align" | "distribute" | "spread" | "auto-arrange", mode?: string, shuffle?: boolean) => () =>
    editorHooks.arrange({ action, scope: "selection", mode, shuffle });
  if (count >= 2) for (const [label, mode] of ALIGN) items.push({ label, layout: "grid", gridColumns: 3, action: arrange("align", mode) });
  if (count >= 3) {
    items.push({ label: "Distribute Horizontally", layout: "grid", gridColumns: 3, action: arrange("distribute", "horizontal") });
    items.push({ label: "Distribute Vertically", layout: "grid", gridColumns: 3, action: arrange("distribute", "vertical") });
  }
  if (count >= 2) {
    items.push({ label: "Spread Out", action: arrange("spread") });
    items.push({ label: "Auto-arrange", action: arrange("auto-arrange") });
  }
  if (items.length > 0) items[0].separator = true;
  if (count >= 2) items.push({ label: "Shuffle layout", action: arrange("auto-arrange", undefined, true) });
  return items;
}

export function elementMenuItems(el: BoardElement, ctx: ElementMenuContext): MenuItem[] {
  const s = ctx.store.getState();
  const arrangeable = cmd.selectedElements(s).filter((e) => editorHooks.isArrangeable(e)).length;
  const opacity = Math.min(1, Math.max(0, el.opacity ?? 1));
  const items: MenuItem[] = [...kindItems(el, ctx), ...arrangeItems(arrangeable)];
  items.push({
    label: `Opacity ${Math.round(opacity * 100)}%`,
    layout: "slider",
    separator: true,
    slider: {
      value: opacity, min: 0, max: 1, step: 0.05, ariaLabel: "Opacity",
      formatLabel: (v) => `Opacity ${Math.round(v * 100)}%`,
      onChange: (v) => ctx.store.getState().updateElement(el.id, { opacity: Math.min(1, Math.max(0, v)) }),
    },
  });
  items.push({ label: el.locked ? "Unlock" : "Lock", separator: true, action: () => ctx.store.getState().updateElement(el.id, { locked: !el.locked }) });
  items.push({ label: "Bring to Front", action: () => cmd.bringToFront(ctx.store) });
  items.push({ label: "Bring Forward", action: () => cmd.bringForward(ctx.store) });
  items.push({ label: "Send Backward", action: () => cmd.sendBackward(ctx.store) });
  items.push({ label: "Send to Back", action: () => cmd.sendToBack(ctx.store) });
  if (!el.locked) items.push({ label: "Delete", separator: true, action: () => ctx.store.getState().deleteElements([el.id]) });
  return items;
}

export interface CanvasMenuContext {
  canEdit: boolean;
  canExport: boolean;
  connectorMode: boolean;
  hasSelection: boolean;
  arrangeableOnBoard: number;
  position: { x: number; y: number };
}

const TOOL_LABELS: [string, string][] = [["note", "Note"], ["todo", "Todo"], ["swatch", "Swatch"], ["column", "Column"], ["link", "Link"], ["connector", "Connector"], ["image", "Image"]];
const sendTool = (toolId: string, position?: { x: number; y: number }) =>
  document.dispatchEvent(new CustomEvent(TOOLBAR_TOOL, { detail: position ? { toolId, position } : { toolId } }));

export function canvasMenuItems(ctx: CanvasMenuContext): MenuItem[] {
  const items: MenuItem[] = [];
  if (ctx.canEdit) {
    for (const [id, label] of TOOL_LABELS) {
      if (id === "connector") items.push({ label: ctx.connectorMode ? `${label} (on)` : label, action: () => sendTool(id) });
      else items.push({ label: `Add ${label}`, action: () => sendTool(id, ctx.position) });
    }
    if (!ctx.hasSelection && !ctx.connectorMode && ctx.arrangeableOnBoard >= 2) {
      items.push({ label: "Auto-arrange board", separator: true, action: () => editorHooks.arrange({ action: "auto-arrange", scope: "board" }) });
      items.push({ label: "Spread out board", action: () => editorHooks.arrange({ action: "spread", scope: "board" }) });
      items.push({ label: "Shuffle layout", action: () => editorHooks.arrange({ action: "auto-arrange", scope: "board", shuffle: true }) });
    }
  }
  if (ctx.canExport) items.push({ label: "Export", separator: items.length > 0, action: () => sendTool("export") });
  return items;
}
