// The items of the element menu and of the canvas menu, built from the element, the selection and
// the board; the menu component shows them.
import type { BoardElement } from "../../board/schema";
import * as cmd from "../commands";
import { TOOLBAR_TOOL, type Editor } from "../../board/editor";
import { kindMenuItems } from "./kindMenus";
import type { ElementMenuContext, MenuItem } from "./menuTypes";

export type { ElementMenuContext, MenuItem } from "./menuTypes";

const ALIGN: [string, string][] = [
  ["Align Left", "left"], ["Align Center", "center"], ["Align Right", "right"], ["Align Top", "top"], ["Align Middle", "middle"], ["Align Bottom", "bottom"],
];

function arrangeItems(editor: Editor, count: number): MenuItem[] {
  const items: MenuItem[] = [];
  const arrange = (action: "align" | "distribute" | "spread" | "auto-arrange", mode?: string, shuffle?: boolean) => () =>
    editor.arrange({ action, scope: "selection", mode, shuffle });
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
  const arrangeable = cmd.selectedElements(s).filter((e) => ctx.editor.isArrangeable(e)).length;
  const opacity = Math.min(1, Math.max(0, el.opacity ?? 1));
  const items: MenuItem[] = [...kindMenuItems(el, ctx), ...arrangeItems(ctx.editor, arrangeable)];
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
  editor: Editor;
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
      items.push({ label: "Auto-arrange board", separator: true, action: () => ctx.editor.arrange({ action: "auto-arrange", scope: "board" }) });
      items.push({ label: "Spread out board", action: () => ctx.editor.arrange({ action: "spread", scope: "board" }) });
      items.push({ label: "Shuffle layout", action: () => ctx.editor.arrange({ action: "auto-arrange", scope: "board", shuffle: true }) });
    }
  }
  if (ctx.canExport) items.push({ label: "Export", separator: items.length > 0, action: () => sendTool("export") });
  return items;
}
