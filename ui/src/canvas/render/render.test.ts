import { describe, expect, it } from "vitest";
import {
  contrastColor,
  DEFAULT_NOTE_PALETTE,
  DEFAULT_TODO_PALETTE,
  luminance,
  mix,
  resolveColors,
  swatchLabelColor,
  pickerEdge,
  contrastRatio,
} from "./colors";
import { arrowHead, connectorBox, connectorDistance } from "./connectors/geometry";
import type { BoardElement, ConnectorElement, TodoElement } from "../../board/schema";
import { COLOR_FAMILIES, migrateOldColor } from "../../frame/theme/colors";
import { fallbackMeasurer, measurerContext, todoRows } from "../text";
import { CANVAS_THEMES } from "./theme";
import { drawTodo } from "./todo";
import { drawNote } from "./note";

const fallback = { background: "#F2DD9D", text: "#483500" };
const note = (extra: Partial<BoardElement> & Record<string, unknown>) =>
  ({ id: "n", type: "note", x: 0, y: 0, width: 200, height: 100, rotation: 0, zIndex: 0, title: "", content: "", ...extra }) as BoardElement;
const connector = (extra: Partial<ConnectorElement>): ConnectorElement => ({
  id: "c",
  type: "connector",
  x: 0,
  y: 0,
  width: 1,
  height: 1,
  rotation: 0,
  zIndex: 0,
  startEndpoint: { kind: "free", x: 0, y: 0 },
  endEndpoint: { kind: "free", x: 100, y: 0 },
  ...extra,
});

describe("colours", () => {
  it.each([
    ["#ffff00", "#000"],
    ["#0000ff", "#fff"],
    ["#757575", "#fff"],
    ["#777777", "#000"],
  ])("contrast of %s is %s", (c, want) => expect(contrastColor(c)).toBe(want));

  it("luminance and mix follow WCAG and rounding", () => {
    expect(luminance("#ffffff")).toBeCloseTo(1, 4);
    expect(luminance("#777")).toBeCloseTo(0.1845, 4);
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(contrastRatio(pickerEdge("#F2DD9D"), "#F2DD9D")).toBeGreaterThanOrEqual(3);
  });

  it.each([
    { name: "old note colour #DAE8F5 goes to slot 5", got: () => migrateOldColor("#DAE8F5", "note"), want: DEFAULT_NOTE_PALETTE[5].light.background },
    { name: "an old dark to-do colour in lower case", got: () => migrateOldColor("#182840", "todo"), want: "#DEF8FF" },
    { name: "any other colour is kept", got: () => migrateOldColor("#123456", "note"), want: "#123456" },
    {
      name: "slot 3 beats a colour of another family",
      got: () => resolveColors({ colorSlotIndex: 3, color: COLOR_FAMILIES[5].light.fill }, DEFAULT_NOTE_PALETTE, "light", fallback).background,
      want: COLOR_FAMILIES[3].light.fill,
    },
    {
      name: "the light sky fill shows dark sky in the dark theme",
      got: () => resolveColors({ color: "#a6e8ff" }, DEFAULT_NOTE_PALETTE, "dark", fallback).background,
      want: "#153B4F",
    },
    {
      name: "a colour of no family gets its contrast text",
      got: () => JSON.stringify(resolveColors({ color: "#123456" }, DEFAULT_NOTE_PALETTE, "light", fallback)),
      want: JSON.stringify({ background: "#123456", text: "#fff" }),
    },
    {
      name: "an out-of-range slot falls to the colour",
      got: () => resolveColors({ colorSlotIndex: 9, color: "#123456" }, DEFAULT_NOTE_PALETTE, "light", fallback).background,
      want: "#123456",
    },
    { name: "nothing set is the fallback", got: () => resolveColors({}, DEFAULT_NOTE_PALETTE, "light", fallback).background, want: "#F2DD9D" },
    { name: "swatch label on #ffff00", got: () => swatchLabelColor("#ffff00"), want: "#000000" },
    { name: "swatch label on #0000ff", got: () => swatchLabelColor("#0000ff"), want: "#ffffff" },
    { name: "swatch label on garbage", got: () => swatchLabelColor("red"), want: "#ffffff" },
  ])("$name", ({ got, want }) => expect(got()).toBe(want));
});

describe("connector geometry", () => {
  it("thickness 10 gives an arrow 20 long and 7.5 half wide; thin lines keep the minimum", () => {
    expect(arrowHead(10)).toEqual({ length: 20, halfWidth: 7.5 });
    expect(arrowHead(2)).toEqual({ length: 12, halfWidth: 5 });
  });

  it("two free ends at one point give an 8 x 8 box", () => {
    const c = connector({ startEndpoint: { kind: "free", x: 50, y: 60 }, endEndpoint: { kind: "free", x: 50, y: 60 } });
    expect(connectorBox(c, [])).toEqual({ x: 46, y: 56, width: 8, height: 8 });
  });

  it("follows a rotated element, and a missing element is infinitely far", () => {
    const target = note({ id: "t", x: 0, y: 0, width: 100, height: 100, rotation: 90 });
    const c = connector({ endEndpoint: { kind: "attached", elementId: "t", anchor: "top-center" } });
    // top-centre (50, 0) turned 90 degrees about (50, 50) lands on (100, 50).
    expect(connectorDistance({ x: 100, y: 50 }, { ...c, startEndpoint: { kind: "free", x: 100, y: 50 } }, [target])).toBeCloseTo(0, 9);
    expect(connectorDistance({ x: 0, y: 0 }, { ...c, endEndpoint: { kind: "attached", elementId: "gone", anchor: "top-center" } }, [target])).toBe(Infinity);
  });

  it("a curve's distance is measured along its 20 chords", () => {
    const c = connector({ lineType: "quadratic", controlPoint: { x: 50, y: 100 } });
    expect(connectorDistance({ x: 50, y: 50 }, c, [])).toBeCloseTo(0, 0);
    expect(connectorDistance({ x: 50, y: 0 }, connector({ lineType: "quadratic" }), [])).toBe(0);
  });
});

// A context that records the text it is asked to draw, measuring like the fallback measurer.
function recorder() {
  const texts: { text: string; y: number; maxWidth?: number; baseline: unknown }[] = [];
  const ctx = measurerContext(fallbackMeasurer) as unknown as Record<string, unknown>;
  const target = new Proxy(ctx, {
    get: (t, k) =>
      k in t
        ? Reflect.get(t, k)
        : k === "fillText"
          ? (text: string, _x: number, y: number, maxWidth?: number) => texts.push({ text, y, maxWidth, baseline: t.textBaseline })
          : () => {},
    set: (t, k, v) => Reflect.set(t, k, v),
  });
  return { ctx: target as unknown as CanvasRenderingContext2D, texts };
}
const options = {
  selected: false,
  zoom: 1,
  ratio: 1,
  theme: "light",
  colors: CANVAS_THEMES.light,
  images: new Map(),
  elements: [],
  palettes: { note: DEFAULT_NOTE_PALETTE, todo: DEFAULT_TODO_PALETTE },
} as const;

describe("to-do drawing", () => {
  it("draws an over-long word as the runs whose rows it reserves, none squeezed", () => {
    const e = {
      id: "t",
      type: "todo",
      x: 0,
      y: 0,
      width: 200,
      height: 200,
      rotation: 0,
      zIndex: 0,
      items: [
        { id: "a", text: "w".repeat(40), completed: false },
        { id: "b", text: "next", completed: false },
      ],
    } as TodoElement;
    const { ctx, texts } = recorder();
    drawTodo(ctx, e, options);
    const rows = todoRows(e, fallbackMeasurer);
    expect(texts.map((t) => t.text)).toEqual(["w".repeat(15), "w".repeat(15), "w".repeat(10), "next"]);
    expect(texts.every((t) => t.maxWidth === undefined)).toBe(true);
    // Each baseline lies inside the row of its item: three lines in the first row, one in the second.
    expect(texts.map((t) => rows.findIndex((r) => t.y > r.top && t.y <= r.top + r.height))).toEqual([0, 0, 0, 1]);
  });
});

describe("note drawing", () => {
  it("a new note's one content line sits below the padding, not at the bottom edge", () => {
    const { ctx, texts } = recorder();
    drawNote(ctx, note({ width: 300, height: 48, content: "Double-click to edit" }) as never, options);
    expect(texts).toEqual([{ text: "Double-click to edit", y: 12 + 16, maxWidth: undefined, baseline: "alphabetic" }]);
  });
});

describe("a swatch's colour text", () => {
  it.each([
    [1, ["#336699"]],
    [0.2, []],
  ] as const)("at zoom %s is drawn only while it fits inside the swatch", async (zoom, want) => {
    const { drawSwatch } = await import("./swatch");
    const texts: string[] = [];
    const base = measurerContext(fallbackMeasurer) as unknown as Record<string, unknown>;
    const ctx = new Proxy(base, {
      get: (t, k) => (k === "fillText" ? (s: string) => texts.push(s) : k in t ? Reflect.get(t, k) : () => {}),
      set: (t, k, v) => Reflect.set(t, k, v),
    });
    const swatch = { id: "s", type: "swatch", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 0, color: "#336699" } as BoardElement;
    drawSwatch(ctx as never, swatch as never, { zoom } as never);
    expect(texts).toEqual(want);
  });
});
