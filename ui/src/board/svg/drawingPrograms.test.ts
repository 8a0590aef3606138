// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { sanitizeSvgFile, SvgSanitizeError } from "./sanitize";

// SVG files as drawing programs write them: each keeps its drawing once sanitised.
const BODY = '<rect id="r" width="8" height="6" fill="#336699"/><circle cx="5" cy="5" r="2"/>';
const ROOT = 'xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10"';
const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="no"?>';
const DOCTYPE_11 = '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">';
const INKSCAPE_ROOT =
  'xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" ' +
  `${ROOT} sodipodi:docname="drawing.svg" inkscape:version="1.2"`;
const enc = (text: string) => new TextEncoder().encode(text);
const dec = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("SVG files as drawing programs write them", () => {
  it.each([
    { name: "an XML declaration", text: `${DECL}\n<svg ${ROOT}>${BODY}</svg>` },
    { name: "the SVG 1.1 DOCTYPE", text: `${DECL}\n${DOCTYPE_11}\n<svg ${ROOT}>${BODY}</svg>` },
    { name: "the DOCTYPE without a declaration", text: `${DOCTYPE_11}\n<svg ${ROOT}>${BODY}</svg>` },
    { name: "comments before the root", text: `${DECL}\n<!-- Generator: a drawing program -->\n<!-- second -->\n<svg ${ROOT}>${BODY}</svg>` },
    { name: "a byte-order mark", text: `\uFEFF${DECL}\n<svg ${ROOT}>${BODY}</svg>` },
    { name: "CRLF line ends", text: `${DECL}\r\n${DOCTYPE_11}\r\n<svg ${ROOT}>\r\n  ${BODY}\r\n</svg>\r\n` },
    {
      name: "sodipodi: and inkscape: namespaces",
      text: `${DECL}\n<svg ${INKSCAPE_ROOT}><sodipodi:namedview id="nv" inkscape:zoom="1"/><g inkscape:label="Layer 1" inkscape:groupmode="layer">${BODY}</g></svg>`,
    },
  ])("$name", ({ text }) => {
    const out = dec(sanitizeSvgFile(enc(text)));
    expect(out.startsWith("<svg")).toBe(true);
    expect(out).toContain('<rect id="r" width="8" height="6" fill="#336699"');
    expect(out).toContain("<circle");
    expect(out).not.toContain("DOCTYPE");
    expect(out).not.toContain("<?xml");
  });

  it.each([
    { name: "an internal entity declaration", text: `<!DOCTYPE svg [<!ENTITY e "<script>x</script>">]><svg ${ROOT}>&e;${BODY}</svg>` },
    { name: "an external entity declaration", text: `${DECL}<!DOCTYPE svg [ <!ENTITY x SYSTEM "file:///etc/passwd"> ]><svg ${ROOT}><text>&x;</text></svg>` },
    { name: "a parameter entity", text: `<!DOCTYPE svg [<!ENTITY % p "x">]><svg ${ROOT}>${BODY}</svg>` },
  ])("refuses $name", ({ text }) => {
    expect(() => sanitizeSvgFile(enc(text))).toThrow(SvgSanitizeError);
  });
});
