import fc from "fast-check";
import {
  baseDirection,
  clearLayoutCache,
  drawNoteLines,
  lineBreakUnits,
  editorShouldGrow,
  fallbackMeasurer,
  fontEpoch,
  graphemes,
  layoutKey,
  layoutNoteCached,
  layoutNoteTokens,
  measurerContext,
  noteCaretFromPoint,
  noteContentHeight,
  parseNoteContent,
  raiseFontEpoch,
  todoCaretFromPoint,
  todoCheckboxHit,
  todoDropIndex,
  todoEditorPositions,
  todoGripHit,
  todoItemLines,
  todoListHeight,
  todoRows,
  truncate,
  wrapSimple,
  type NoteLine,
} from ".";

// Every character 0.6 of the font size, like the fallback measurer.
const ctx = measurerContext(fallbackMeasurer);
const m = fallbackMeasurer;
const layout = (text: string, width = 200) => layoutNoteTokens(ctx, parseNoteContent(text), width, 16);
const shape = (lines: NoteLine[]) =>
  lines.map((l) => {
    const kind = l.isHeading ? `h${l.headingLevel}` : l.isListItem ? "li" : l.isListContinuation ? "cont" : "p";
    return `${kind}:${l.segments.map((s) => (s.style?.bold ? (s.style.italic ? "BI" : "B") : s.style?.italic ? "I" : "") + "[" + s.text + "]").join("")}`;
  });

describe("note text layout", () => {
  it.each<[string, string, string[]]>([
    ["a heading then a text line, no blank line", "# A\nb", ["h1:B[A]", "p:[b]"]],
    ["an empty line between gives one blank line", "# A\n\nb", ["h1:B[A]", "p:", "p:[b]"]],
    ["four hashes are plain text", "#### A", ["p:[#### A]"]],
    ["bold, plain and italic segments", "**x** and *y*", ["p:B[x][ and]I[ y]"]],
    ["triple markers are bold italic, underscores too", "***a*** __b__ _c_", ["p:BI[a]B[ b]I[ c]"]],
    ["blank lines at the very start vanish", "\n\nz", ["p:[z]"]],
    ["list items carry the bullet, then continue", "- one two three four five six seven", ["li:[one two three four]", "cont:[five six seven]"]],
    ["a list item keeps its styled parts", "* **bold** rest\nnext", ["li:B[bold][ rest]", "p:[next]"]],
    ["heading levels 2 and 3", "## T\n### U", ["h2:B[T]", "h3:B[U]"]],
  ])("%s", (_name, text, expected) => {
    expect(shape(layout(text))).toEqual(expected);
  });

  it("sizes lines: a 24 px heading line and a 16 px text line", () => {
    const lines = layout("# A\nb");
    // 24 + 8 for the heading, then twice the base size for the last line.
    expect(noteContentHeight(lines, 16)).toBe(32 + 32);
    expect(lines[0].segments[0].width).toBeCloseTo(24 * 0.6);
    expect(noteContentHeight([], 16)).toBe(0);
  });

  it("lays out 12,000 characters from the first 10,000 only", () => {
    const words = "abcd ".repeat(2400);
    const text = layout(words, 10_000_000)
      .flatMap((l) => l.segments.map((s) => s.text))
      .join("");
    expect(text).toBe(words.slice(0, 10_000).trimEnd());
  });

  it("breaks a 300-character word into grapheme runs, never splitting an emoji sequence", () => {
    const lines = layout("x".repeat(300));
    expect(lines.map((l) => l.segments[0].text.length)).toEqual(Array(15).fill(20));
    const family = "👩‍👩‍👧‍👦";
    const word = ("ab" + family).repeat(40);
    const runs = layout(word, 100).map((l) => l.segments.map((s) => s.text).join(""));
    expect(runs.length).toBeGreaterThan(1);
    expect(runs.join("")).toBe(word);
    for (const run of runs)
      expect(
        graphemes(run)
          .filter((g) => g.includes("\u200d"))
          .every((g) => g === family),
      ).toBe(true);
  });

  it("never throws on random text and never splits a grapheme", () => {
    const text = fc.string({
      unit: fc.oneof(fc.constantFrom("👩‍👩‍👧", "e\u0301", " ", "\n", "*", "_", "# ", "- ", "\ud800"), fc.string({ unit: "binary", minLength: 1, maxLength: 1 })),
      maxLength: 200,
    });
    fc.assert(
      fc.property(text, fc.integer({ min: 1, max: 300 }), (s, width) => {
        const lines = layout(s, width);
        const plain = /^[^*_#\-\n\r]*$/.test(s);
        if (plain) {
          const shown = lines
            .map((l) => l.segments.map((x) => x.text).join(""))
            .join("")
            .replace(/ /g, "");
          expect(graphemes(shown).join("|")).toBe(
            lines
              .flatMap((l) =>
                graphemes(
                  l.segments
                    .map((x) => x.text)
                    .join("")
                    .replace(/ /g, ""),
                ),
              )
              .join("|"),
          );
          expect(shown).toBe(s.replace(/ /g, ""));
        }
      }),
      { numRuns: 1000 },
    );
  });

  it("parses adversarial markup in bounded time", () => {
    const started = performance.now();
    const tokens = parseNoteContent("*_".repeat(5000));
    // A loose bound that only a quadratic scan would pass; not a speed target.
    expect(performance.now() - started).toBeLessThan(1000);
    expect(tokens.length).toBeLessThanOrEqual(2 * 1000 + 1);
    expect(tokens.map((t) => t.text).join("").length).toBeLessThanOrEqual(10_000);
  });

  it("caches by font epoch and rounded width", () => {
    clearLayoutCache();
    const a = layoutNoteCached(ctx, "hello", 100.2, 16);
    expect(layoutNoteCached(ctx, "hello", 99.8, 16)).toBe(a);
    expect(layoutNoteCached(ctx, "hello", 100, 16, false)).not.toBe(a);
    const before = layoutKey("s", 16, 100, "hello");
    raiseFontEpoch();
    expect(layoutKey("s", 16, 100, "hello")).not.toBe(before);
    expect(layoutNoteCached(ctx, "hello", 100, 16)).not.toBe(a);
    expect(fontEpoch()).toBeGreaterThan(0);
  });
});

describe("simple wrap and truncation", () => {
  it.each<[string, number, string[]]>([
    ["two  spaces", 1000, ["two  spaces"]],
    ["aaa bbb ccc", 70, ["aaa bbb", "ccc"]],
    ["a\n\nb", 100, ["a", "", "b"]],
    ["", 100, [""]],
    ["averyveryverylongword x", 30, ["averyveryverylongword", "x"]],
  ])("wraps %j at %d", (text, width, expected) => {
    expect(wrapSimple(ctx, text, width, "16px Inter, sans-serif")).toEqual(expected);
  });

  it.each<[string, number, string]>([
    ["short", 100, "short"],
    ["abcdefghij", 60, "abc..."],
    ["abcdefghij", 20, "..."],
  ])("truncates %j to %d", (text, width, expected) => {
    expect(truncate(ctx, text, width, "16px Inter, sans-serif")).toBe(expected);
  });
});

describe("to-do geometry", () => {
  const list = (title: string | null, texts: string[], indents: number[] = []) => ({
    x: 100,
    y: 50,
    width: 200,
    title,
    items: texts.map((text, i) => ({ text, indent: indents[i] ?? 0 })),
  });

  it("sizes a titled list with two one-line items at 108", () => {
    expect(todoListHeight(list("T", ["a", "b"]), m)).toBe(108);
    expect(todoListHeight(list(null, ["a", "b"]), m)).toBe(80);
  });

  const family = "\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}"; // 7 code points, 67.2 wide
  const accented = "e\u0301"; // 2 code points, 19.2 wide
  it.each<[string, string, number, string[]]>([
    ["a 300-character word breaks into runs of what fits", "y".repeat(300), 144, Array(20).fill("y".repeat(15))],
    ["an emoji ZWJ sequence is never split", family.repeat(5), 144, [family.repeat(2), family.repeat(2), family]],
    ["a letter keeps its combining mark", accented.repeat(10), 144, [accented.repeat(7), accented.repeat(3)]],
    ["a word wider than the width after a short one", "ab " + "z".repeat(20), 144, ["ab", "z".repeat(15), "z".repeat(5)]],
    ["a single grapheme wider than the width is one run", family, 30, [family]],
  ])("to-do wrap: %s", (_n, text, width, expected) => {
    expect(todoItemLines(m, text, width)).toEqual(expected);
  });

  it("breaks an over-long word into character runs for layout", () => {
    // Text width 200 - 56 = 144: 15 characters of 9.6.
    expect(todoItemLines(m, "x".repeat(40), 144)).toEqual(["x".repeat(15), "x".repeat(15), "x".repeat(10)]);
    const rows = todoRows(list("T", ["x".repeat(40), "b"]), m);
    expect(rows.map((r) => [r.top, r.height])).toEqual([
      [90, 72],
      [170, 24],
    ]);
    expect(todoRows(list(null, ["a", "b"])).map((r) => r.top)).toEqual([62, 94]);
  });

  it.each<[string, number, number, number | null]>([
    ["first checkbox", 112, 90, 0],
    ["checkbox edge inclusive", 132, 110, 0],
    ["indented second checkbox", 132, 122, 1],
    ["beside the checkbox", 140, 95, null],
    ["outside the list", 99, 90, null],
  ])("checkbox hit: %s", (_n, px, py, expected) => {
    const todo = { ...list("T", ["a", "b"], [0, 1]), height: 108 };
    expect(todoCheckboxHit(todo, px, py, m)).toBe(expected);
  });

  it("grip hit, drop index and editor positions", () => {
    const todo = list("T", ["a", "b"]);
    expect([todoGripHit(todo, 280, 90, m), todoGripHit(todo, 280, 114, m), todoGripHit(todo, 270, 90, m)]).toEqual([0, null, null]);
    expect([60, 121, 122, 500].map((y) => todoDropIndex(todo, y, m))).toEqual([0, 0, 1, 1]);
    expect(todoDropIndex(list(null, []), 10, m)).toBe(0);
    expect(todoEditorPositions(todo, m)).toEqual({
      items: [
        { top: 40, height: 24 },
        { top: 72, height: 24 },
      ],
      contentHeight: 108,
      inputWidth: 144,
    });
    expect(editorShouldGrow(120, 2, 50)).toEqual({ grow: true, needed: 60 });
    expect(editorShouldGrow(108, 2, 50).grow).toBe(false);
    expect(editorShouldGrow(80, 2, 30).grow).toBe(false);
  });
});

describe("caret from point", () => {
  it.each<[string, number, number, string | null, number]>([
    ["start of the first line", 12, 20, null, 0],
    ["middle of a character rounds to the nearer side", 12 + 9.6 * 2 + 5, 20, null, 3],
    ["past the end of a line", 500, 20, null, 5],
    ["second line of plain text (20 high each)", 12 + 9.6, 12 + 21, null, 7],
    ["a titled note starts 30 lower", 12, 12 + 21, "T", 0],
    ["a titled note, second line", 12, 12 + 30 + 21, "T", 6],
  ])("note: %s", (_n, px, py, title, expected) => {
    expect(noteCaretFromPoint(m, px, py, "hello\nworld", 200, title)).toBe(expected);
  });

  it("walks heading line heights", () => {
    // "# H" is 32 high, so y = 12 + 33 lies on the second line.
    expect(noteCaretFromPoint(m, 12, 12 + 33, "# H\nbody", 200)).toBe(4);
    expect(noteCaretFromPoint(m, 12, 12 + 33, "", 200)).toBe(0);
  });

  it("to-do item: a wrapped second line counts the space at the wrap", () => {
    const todo = { x: 0, y: 0, width: 200, title: null, items: [{ text: "aaaa bbbb cccc dddd", indent: 0 }] };
    // Input width 144: "aaaa bbbb cccc" (14 chars) then "dddd"; text starts 44 from the left.
    expect(todoCaretFromPoint(m, 44 + 9.6, 12 + 24 + 2, todo, 0)).toBe(16);
    expect(todoCaretFromPoint(m, 44, 12, { ...todo, items: [{ text: "" }] }, 0)).toBe(0);
  });
});

describe("text of every script", () => {
  it.each([
    ["Hello", "ltr"],
    ["שלום עולם", "rtl"],
    ["مرحبا بالعالم", "rtl"],
    // The first strong character decides; digits and punctuation are not strong.
    ["123 - שלום, hello", "rtl"],
    ["(Hello) שלום", "ltr"],
    ["नमस्ते", "ltr"],
    ["สวัสดี", "ltr"],
    ["🎨 ألوان", "rtl"],
    ["", "ltr"],
  ])("%j has base direction %s", (text, want) => expect(baseDirection(text)).toBe(want));

  it.each([
    ["ภาษาไทยเขียนติดกัน", ["ภาษา", "ไทย", "เขียน", "ติด", "กัน"]],
    // Punctuation stays with the word before it; scripts with spaces are one piece.
    ["日本語です。", ["日本語", "です。"]],
    ["word", ["word"]],
    ["", [""]],
  ])("%j breaks into %j", (text, want) => expect(lineBreakUnits(text)).toEqual(want));

  it("Thai wraps at word boundaries in notes, to-do items and labels", () => {
    const thai = "ภาษาไทยเขียนติดกันไม่มีช่องว่าง";
    const words = lineBreakUnits(thai);
    const width = m(words.slice(0, 3).join("")) + 1;
    const starts = (lines: string[]) => lines.every((l) => words.some((w) => l.startsWith(w)) && words.some((w) => l.endsWith(w)));
    const note = layout(thai, width).map((l) => l.segments.map((s) => s.text).join(""));
    const todo = todoItemLines(m, thai, width);
    const label = wrapSimple(ctx, thai, width, "16px Inter");
    for (const lines of [note, todo, label]) {
      expect(lines.length).toBeGreaterThan(1);
      expect(lines.join("")).toBe(thai);
      expect(starts(lines)).toBe(true);
    }
  });

  it("a right-to-left line runs from the right edge, a left-to-right one from the left", () => {
    const drawn: { text: string; x: number; align?: string; direction?: string }[] = [];
    const draw = {
      ...measurerContext(fallbackMeasurer),
      fillStyle: "",
      textAlign: "left" as CanvasTextAlign,
      direction: "ltr" as CanvasDirection,
      fillText(text: string, x: number) {
        drawn.push({ text, x, align: this.textAlign, direction: this.direction });
      },
    };
    drawNoteLines(draw, layout("שלום עולם\nHello"), 10, 0, 16, "#000", 200);
    expect(drawn[0]).toMatchObject({ x: 210, align: "right", direction: "rtl" });
    expect(drawn.at(-1)).toMatchObject({ text: "Hello", x: 10, align: "left", direction: "ltr" });
    // A wrapped line keeps its paragraph's direction, even when it starts with a Latin word.
    drawn.length = 0;
    const lines = layout("שלום Tobrel עולם", m("Tobrel") + 1);
    expect(lines.map((l) => l.segments.map((s) => s.text).join(""))).toEqual(["שלום", "Tobrel", "עולם"]);
    drawNoteLines(draw, lines, 10, 0, 16, "#000", 200);
    expect(drawn.map((d) => d.direction)).toEqual(["rtl", "rtl", "rtl"]);
  });
});
