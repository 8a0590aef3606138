// Each element kind's own entries of the element menu, keyed by type.
import type { BoardElement, ElementType, TodoElement } from "../../board/schema";
import type { ElementOf } from "../../board/kinds";
import * as cmd from "../commands";
import { clearAllCompletedTodos, clearCompletedItems } from "../text/todoOps";
import { todoMeasurer } from "../text/TextOverlays";
import { COLOR_FAMILIES } from "../../frame/theme/colors";
import type { PaletteSlot, ThemeName } from "../../canvas/render/colors";
import type { ElementMenuContext, MenuItem } from "./menuTypes";

export const CONNECTOR_COLORS: [string, string | null][] = [
  ["Default", null],
  ["Red", "#EF4444"],
  ["Orange", "#F97316"],
  ["Green", "#22C55E"],
  ["Blue", "#3B82F6"],
  ["Purple", "#A855F7"],
  ["Gray", "#6B7280"],
];

const check = (label: string, on: boolean) => (on ? `${label} ✓` : label);

// An empty palette offers the colour families where `families` is set.
function colorGrid(el: BoardElement, palette: readonly PaletteSlot[], theme: ThemeName, ctx: ElementMenuContext, families = false): MenuItem[] {
  let slots = palette.map((p) => p[theme]);
  if (slots.length === 0 && families) slots = COLOR_FAMILIES.map((f) => ({ background: f.light.fill, border: f.light.edge, text: f.light.ink }));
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
      { label: "Edit Title", separator: true, action: () => ctx.editor.openTitleDialog(el) },
      { label: "Remove Title", action: () => ctx.store.getState().updateElement(el.id, { title: undefined }) },
    ];
  }
  return [{ label: "Add Title", separator: true, action: () => ctx.editor.openTitleDialog(el) }];
}

function copyItem(label: string, text: string, ctx: ElementMenuContext): MenuItem {
  return {
    label,
    separator: true,
    action: () => void ctx.writeClipboard(text).catch((e) => console.error(`Failed to copy ${label.toLowerCase()}:`, e)),
  };
}

function imageItems(el: ElementOf<"image">, ctx: ElementMenuContext): MenuItem[] {
  const s = ctx.store;
  const only = [el];
  const items: MenuItem[] = [
    { label: "Rotate 90° CW", action: () => cmd.rotateImages(s, 90, only) },
    { label: "Rotate 90° CCW", action: () => cmd.rotateImages(s, -90, only) },
    { label: "Reset Rotation", action: () => cmd.resetRotation(s, only) },
    { label: "Mirror Horizontal", action: () => cmd.mirror(s, "x", only) },
    { label: "Mirror Vertical", action: () => cmd.mirror(s, "y", only) },
    { label: "Reset Size", action: () => cmd.resetImageSize(s, only) },
  ];
  if (!el.isPlaceholder) {
    items.push({ label: "Reload Image", separator: true, action: () => ctx.editor.reloadImage(el) });
    items.push({ label: "Crop…", separator: true, action: () => ctx.editor.openCrop(el) });
    if (el.crop) items.push({ label: "Reset Crop", action: () => ctx.editor.resetCrop(el) });
  }
  return [...items, ...titleItems(el, ctx)];
}

function todoItems(t: ElementOf<"todo">, ctx: ElementMenuContext): MenuItem[] {
  const s = ctx.store;
  const colors = ctx.todoPalette.length > 0 ? colorGrid(t, ctx.todoPalette, ctx.theme, ctx) : [];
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
  return [...items, ...titleItems(t, ctx)];
}

function swatchItems(el: ElementOf<"swatch">, ctx: ElementMenuContext): MenuItem[] {
  const items: MenuItem[] = [
    {
      label: "Pick Color",
      action: () => {
        ctx.editor.startColorPick(el);
        ctx.close();
      },
    },
    { label: "Edit Color", separator: !ctx.canWriteClipboard, action: () => ctx.editor.openColorDialog(el) },
  ];
  if (ctx.canWriteClipboard) items.push(copyItem("Copy Color", el.color, ctx));
  return [...items, ...titleItems(el, ctx)];
}

function linkItems(el: ElementOf<"link">, ctx: ElementMenuContext): MenuItem[] {
  const items: MenuItem[] = [{ label: "Edit Link", action: () => ctx.editor.openLinkDialog(el) }];
  if (el.linkType === "board" && el.targetBoardId) {
    const target = el.targetBoardId;
    items.push({ label: "Go to Board", action: () => void ctx.editor.openBoard(target).catch((e) => console.error("Failed to load linked board:", e)) });
    items.push(copyItem("Copy Board ID", target, ctx));
  } else if (el.linkType === "url" && el.url) {
    const url = el.url;
    items.push({ label: "Open URL", action: () => void ctx.editor.openUrl(url).catch((e) => console.error("Failed to open URL:", e)) });
    items.push(copyItem("Copy URL", url, ctx));
  }
  return items;
}

function connectorItems(c: ElementOf<"connector">, ctx: ElementMenuContext): MenuItem[] {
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
  (
    [
      ["Thin (1px)", 1],
      ["Normal (2px)", 2],
      ["Thick (4px)", 4],
      ["Extra Thick (8px)", 8],
    ] as const
  ).forEach(([label, v], i) => items.push({ label: check(label, thickness === v), separator: i === 0, action: () => set({ lineThickness: v }) }));
  (
    [
      ["Solid", "solid"],
      ["Dashed", "dashed"],
      ["Dotted", "dotted"],
    ] as const
  ).forEach(([label, v], i) => items.push({ label: check(label, dash === v), separator: i === 0, action: () => set({ dashStyle: v }) }));
  (
    [
      ["No Arrow", "none"],
      ["Arrow at End", "end"],
      ["Arrow at Start", "start"],
      ["Arrows Both", "both"],
    ] as const
  ).forEach(([label, v], i) => items.push({ label: check(label, arrow === v), separator: i === 0, action: () => set({ arrowDirection: v }) }));
  const curved = (c.lineType ?? "straight") === "quadratic";
  items.push({
    label: curved ? "Switch to Straight" : "Switch to Curve",
    separator: true,
    action: () => (curved ? cmd.switchToStraight(ctx.store, c) : cmd.switchToCurve(ctx.store, c)),
  });
  return items;
}

type KindMenu<T extends ElementType> = (el: ElementOf<T>, ctx: ElementMenuContext) => MenuItem[];

export const KIND_MENUS: { readonly [T in ElementType]: KindMenu<T> } = {
  image: imageItems,
  note: (el, ctx) => colorGrid(el, ctx.notePalette, ctx.theme, ctx, true),
  todo: todoItems,
  swatch: swatchItems,
  column: () => [],
  link: linkItems,
  connector: connectorItems,
};

// The entries of the element's own kind; none for a type the schema does not know.
export function kindMenuItems(el: BoardElement, ctx: ElementMenuContext): MenuItem[] {
  if (!Object.prototype.hasOwnProperty.call(KIND_MENUS, el.type)) return [];
  return (KIND_MENUS[el.type] as KindMenu<ElementType>)(el, ctx);
}
