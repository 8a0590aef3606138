// To-do lists: an optional title and checkable, indentable items.
import { cutOptional, cutRequiredText, LOAD_LIMITS, missing, type ElementKind, type Rec } from "./kind";
import { z } from "zod";
import { color, common, num, text } from "./fields";

const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

const todoItem = z.object({ id: text, text, completed: z.boolean(), indent: num.optional() });

export const TodoElementSchema = z.object({
  ...common,
  type: z.literal("todo"),
  items: z.array(todoItem),
  color: color.nullish(),
  colorSlotIndex: num.nullish(),
  title: text.nullish(),
});
export type TodoElement = z.infer<typeof TodoElementSchema>;

export const todoKind: ElementKind<TodoElement> = {
  type: "todo",
  defaultSize: [200, 150],
  minSize: { width: 88, height: 48 },
  fillDefaults(e) {
    if (missing(e.items)) e.items = [];
  },
  cutToLoadLimits(e) {
    cutOptional(e, "title");
    if (Array.isArray(e.items)) {
      e.items = e.items.slice(0, LOAD_LIMITS.todoItems).map((item: unknown) => {
        if (!isRecord(item)) return item;
        const it: Rec = { ...item, text: cutRequiredText(item.text, LOAD_LIMITS.titleChars) };
        if ("indent" in it) {
          const v = it.indent;
          if (typeof v === "number" && Number.isFinite(v)) it.indent = Math.min(LOAD_LIMITS.todoIndentMax, Math.max(0, Math.round(v)));
          else delete it.indent;
        }
        return it;
      });
    }
  },
  gateTexts(el, rewrite, set) {
    if (el.items.some((i) => rewrite.has(i.text))) {
      set(
        "items",
        el.items.map((i) => (rewrite.has(i.text) ? { ...i, text: rewrite.fix(i.text) } : i)),
      );
    }
  },
  asTemplate: (e) => (Array.isArray(e.items) ? { ...e, items: (e.items as Rec[]).map((i) => ({ ...i, completed: false })) } : e),
  plainText(e) {
    const items = e.items.map((i) => `${"  ".repeat(i.indent ?? 0)}- ${i.completed ? "[x]" : "[ ]"} ${i.text}`).join("\n");
    return [e.title ? `## ${e.title}` : "", items].filter((p) => p).join("\n\n");
  },
  placeCopy: () => {},
  shape: "box",
  titleLabel: false,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: true,
  columnChild: {
    label: "Todo",
    height: 48,
    fields: (colorFor) => ({ items: [{ id: "item-" + crypto.randomUUID(), text: "", completed: false }], color: colorFor("todo"), colorSlotIndex: 0 }),
  },
  doubleClickWhenLocked: false,
};
