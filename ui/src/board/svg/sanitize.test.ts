// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../boardStore";
import { createDataSrcPolicy, EMPTY_SVG, LOAD_BUDGET_CHARS, sanitizeDataAddress, TRANSPARENT_PIXEL } from "./dataSrcPolicy";
import styleValues from "../../../../tests/fixtures/svg_style_values.json";
import { filterSvgStyle, sanitizeSvg, sanitizeSvgFile, SvgTooLargeToSanitizeError } from "./sanitize";

const NS = 'xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"';
const svg = (body: string) => `<svg ${NS} viewBox="0 0 10 10">${body}</svg>`;
const b64 = (text: string) => `data:image/svg+xml;base64,${btoa(text)}`;
const decoded = (address: string) => atob(address.slice(address.indexOf(",") + 1));

afterEach(() => {
  vi.restoreAllMocks();
});

describe("SVG sanitising", () => {
  it.each([
    { name: "script", input: '<script>alert(1)</script><rect width="1" height="1"/>', gone: ["<script", "alert"], kept: ["<rect"] },
    {
      name: "foreignObject",
      input: '<foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject><g/>',
      gone: ["foreignObject", "<div"],
      kept: ["<g"],
    },
    { name: "onload", input: '<rect onload="alert(1)" width="2" height="2"/>', gone: ["onload", "alert"], kept: ['width="2"'] },
    {
      name: "style with an outside url()",
      input: '<rect style="fill:url(https://x/a)" width="2"/>',
      gone: ["https", "url("],
      kept: ['width="2"', 'style="fill:"'],
    },
    { name: 'href "https://x"', input: '<use href="https://x/a.svg#g"/>', gone: ["https"], kept: ["<use"] },
    { name: 'href "//x"', input: '<use xlink:href="//x/a.svg#g"/>', gone: ["//x"], kept: ["<use"] },
    { name: 'href "data:…"', input: '<image href="data:image/png;base64,AAAA" width="1"/>', gone: ["data:"], kept: ["<image"] },
    { name: "a relative path", input: '<image href="../secret.png"/>', gone: ["secret"], kept: ["<image"] },
    {
      name: 'href "#g" (kept)',
      input: '<defs><g id="g"><rect width="1"/></g></defs><use href="#g"/><use xlink:href="#g"/>',
      gone: [],
      kept: ['href="#g"', 'xlink:href="#g"'],
    },
    { name: "fill url(#id) (kept)", input: '<rect fill="url(#grad)" width="1"/>', gone: [], kept: ['fill="url(#grad)"'] },
    {
      name: "fill with an outside url()",
      input: '<rect fill="url(https://x/p.svg#a)" filter="url(&quot;//x/f#b&quot;)" width="1"/>',
      gone: ["fill=", "filter=", "//x"],
      kept: ['width="1"'],
    },
    { name: "a plain colour (kept)", input: '<rect fill="#ff0000" stroke="red" width="1"/>', gone: [], kept: ['fill="#ff0000"', 'stroke="red"'] },
    { name: "a filter primitive (kept)", input: '<filter id="f"><feGaussianBlur stdDeviation="2"/></filter>', gone: [], kept: ["feGaussianBlur"] },
  ])("$name", ({ input, gone, kept }) => {
    const out = sanitizeSvg(svg(input));
    for (const g of gone) expect(out).not.toContain(g);
    for (const k of kept) expect(out).toContain(k);
    expect(out.startsWith("<svg")).toBe(true);
  });

  // Drawing programs write colours and gradients into style attributes and sheets: both are kept,
  // their values filtered as the back end filters them.
  it.each([
    { name: "style colours", input: '<rect style="fill:#336699;stroke:#000" width="1"/>', out: '<rect style="fill:#336699;stroke:#000" width="1"/>' },
    {
      name: "a gradient through style, an outside one dropped",
      input: '<linearGradient id="g"/><rect style="fill:url(#g);stroke:url(https://x/#g)"/>',
      out: '<linearGradient id="g"/><rect style="fill:url(#g);stroke:"/>',
    },
    {
      name: "class colours from a sheet",
      input: '<style type="text/css">.st0{fill:#E30613} g > .a{fill:url(#g)}</style><rect class="st0"/>',
      out: '<style type="text/css">.st0{fill:#E30613} g &gt; .a{fill:url(#g)}</style><rect class="st0"/>',
    },
    { name: "a sheet in CDATA", input: "<style><![CDATA[.a{fill:red}]]></style>", out: "<style>.a{fill:red}</style>" },
    {
      name: "a sheet's imports and addresses",
      input: '<style>@import url(x.css);@import "y.css";.a{background:url(http://x/y.png)}</style>',
      out: "<style>;;.a{background:}</style>",
    },
    {
      name: "a sheet's pattern split by a comment or a CDATA boundary",
      input: "<style>.a{b:ur<!-- x -->l(http://x)}.c{d:ur<![CDATA[l(]]>http://y)}</style>",
      out: "<style>.a{b:}.c{d:}</style>",
    },
    { name: "elements inside a sheet", input: "<style>a{}<rect/><g>url(</g>b{}</style><circle/>", out: "<style>a{}b{}</style><circle/>" },
  ])("$name", ({ input, out }) => {
    expect(sanitizeSvg(svg(input))).toBe(svg(out));
  });

  it("filters style values as the back end does", () => {
    expect(styleValues.cases.length).toBeGreaterThanOrEqual(20);
    for (const c of styleValues.cases) {
      expect(filterSvgStyle(c.in), c.what).toBe(c.out);
      const attribute = new DOMParser().parseFromString(
        sanitizeSvg(svg(`<rect style="${c.in.replaceAll("&", "&amp;").replaceAll('"', "&quot;")}"/>`)),
        "image/svg+xml",
      );
      expect(attribute.querySelector("rect")?.getAttribute("style") ?? "", c.what).toBe(c.out);
      const sheet = new DOMParser().parseFromString(sanitizeSvg(svg(`<style><![CDATA[${c.in}]]></style>`)), "image/svg+xml");
      expect(sheet.querySelector("style")?.textContent ?? "", c.what).toBe(c.out);
    }
  });

  it("refuses a file over the input ceiling before reading it, and one whose address would pass the stored ceiling", () => {
    expect(() => sanitizeSvgFile(new Uint8Array(200_000))).toThrow(new SvgTooLargeToSanitizeError(200_000, 196_560).message);
    // Under the input ceiling, but every ">" of the text is written back as "&gt;".
    const big = svg(`<text>${">".repeat(150_000)}</text>`);
    expect(() => sanitizeSvgFile(new TextEncoder().encode(big))).toThrow(SvgTooLargeToSanitizeError);
    const small = sanitizeSvgFile(new TextEncoder().encode(svg("<script>x</script><g/>")));
    expect(new TextDecoder().decode(small)).not.toContain("script");
  });
});

describe("stored SVG addresses (dataSrcPolicy)", () => {
  const policy = createDataSrcPolicy();
  it.each([
    { name: "base64 with a script", input: b64(svg("<script>x</script><g/>")), check: (o: string) => expect(decoded(o)).not.toContain("script") },
    {
      name: "percent-encoded with onload",
      input: `data:image/svg+xml,${encodeURIComponent(svg('<g onload="x()"/>'))}`,
      check: (o: string) => expect(decoded(o)).not.toContain("onload"),
    },
    {
      name: "leading spaces and an odd header",
      input: `  data: image/svg+xml ;base64,${btoa(svg("<script/>"))}`,
      check: (o: string) => expect(decoded(o)).not.toContain("script"),
    },
    { name: "undecodable payload", input: "data:image/svg+xml;base64,%%%", check: (o: string) => expect(o).toBe(EMPTY_SVG) },
    { name: "a PNG address (untouched)", input: TRANSPARENT_PIXEL, check: (o: string) => expect(o).toBe(TRANSPARENT_PIXEL) },
    { name: "a stored file name (untouched)", input: "abc.svg", check: (o: string) => expect(o).toBe("abc.svg") },
    { name: "300,000 characters", input: b64(svg("<g/>")).padEnd(300_000, "A"), check: (o: string) => expect(o).toBe(TRANSPARENT_PIXEL) },
  ])("$name", ({ input, check }) => check(policy.apply(input)));

  it("a board load over the budget replaces the rest with the placeholder and logs one line", () => {
    const lines: string[] = [];
    const sourcePolicy = createDataSrcPolicy({ warn: (l) => lines.push(l) });
    // Undecodable payloads: the budget is spent before decoding, and they sanitise quickly.
    const address = "data:image/svg+xml;base64,".padEnd(200_000, "!");
    const count = Math.floor(LOAD_BUDGET_CHARS / address.length) + 3;
    const image = (i: number) => ({
      id: `i${i}`,
      type: "image",
      x: i,
      y: 0,
      width: 10,
      height: 10,
      rotation: 0,
      zIndex: i,
      src: address,
      originalWidth: 10,
      originalHeight: 10,
    });
    const store = createBoardStore({ sourcePolicy });
    store.getState().loadBoard({ board: { id: "b", name: "b", createdAt: "", updatedAt: "" }, elements: Array.from({ length: count }, (_, i) => image(i)) });
    const srcs = store.getState().elements.map((e) => (e as { src: string }).src);
    expect(srcs).toHaveLength(count);
    expect(srcs.filter((s) => s === TRANSPARENT_PIXEL)).toHaveLength(3);
    expect(lines).toEqual([
      `[dataSrcPolicy] 3 SVG src(s) exceeded the 2097152-byte per-load sanitize budget and were replaced with a placeholder. The elements and their layout are intact. See #2375.`,
    ]);
    store.getState().loadBoard({ board: { id: "c", name: "c", createdAt: "", updatedAt: "" }, elements: [image(0)] });
    expect(lines).toHaveLength(1);
  });

  it("an element added with a dirty address is stored clean", () => {
    const store = createBoardStore({ sourcePolicy: createDataSrcPolicy() });
    store.getState().addElement({
      id: "i",
      type: "image",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      rotation: 0,
      zIndex: 1,
      originalWidth: 10,
      originalHeight: 10,
      src: b64(svg('<image href="https://x/t.png"/>')),
    });
    expect(decoded((store.getState().elements[0] as { src: string }).src)).not.toContain("https");
    expect(sanitizeDataAddress(b64(svg("<g/>")))).toMatch(/^data:image\/svg\+xml;base64,/);
  });
});
