// PureRef 2 stores notes and comments as rich text; a note here holds plain text.

const LINE_BREAK_CLOSERS = new Set(["p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "div", "tr", "pre", "blockquote"]);
const DROPPED_WITH_CONTENT = new Set(["style", "script", "head"]);
const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeReferences(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, ref: string) => {
    if (ref[0] !== "#") return NAMED[ref] ?? whole;
    const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    if (!Number.isFinite(code) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
    return String.fromCodePoint(code);
  });
}

// The body's content, or the whole text when there is no body element.
export function richTextBody(text: string): string {
  return bodyParts(text).content;
}

function bodyParts(text: string): { open: string; content: string } {
  const open = /<body\b[^>]*>/i.exec(text);
  if (!open) return { open: "", content: text };
  const start = open.index + open[0].length;
  const close = text.toLowerCase().lastIndexOf("</body");
  return { open: open[0], content: close >= start ? text.slice(start, close) : text.slice(start) };
}

// An element whose own style keeps line breaks as written (the way PureRef 2 writes plain notes).
const keepsBreaks = (tag: string) => /white-space\s*:\s*(pre|pre-wrap|pre-line|break-spaces)\b/i.test(tag);
// Element names that a style sheet of the document gives such a white-space (Qt writes
// "p, li { white-space: pre-wrap; }" in its head).
function namesKeepingBreaks(text: string): Set<string> {
  const names = new Set<string>();
  const lower = text.toLowerCase();
  // Found by position, each sheet once: a file of unclosed style tags stays linear.
  for (let at = lower.indexOf("<style"); at >= 0;) {
    const open = lower.indexOf(">", at);
    const close = open < 0 ? -1 : lower.indexOf("</style", open);
    if (close < 0) break;
    const sheet = text.slice(open + 1, close);
    at = lower.indexOf("<style", close);
    for (const rule of sheet.split("}")) {
      const brace = rule.indexOf("{");
      if (brace < 0 || !keepsBreaks(rule.slice(brace + 1))) continue;
      for (const selector of rule.slice(0, brace).split(",")) {
        const name = selector.trim().toLowerCase();
        if (/^[a-z][a-z0-9]*$/.test(name)) names.add(name);
      }
    }
  }
  return names;
}

const VOID = new Set(["br", "img", "hr", "meta", "link", "input", "col", "area", "base", "wbr"]);

export function richTextToPlain(text: string): string {
  if (!/<[a-zA-Z!/?]/.test(text)) return text;
  const { open: bodyTag, content } = bodyParts(text);
  const body = content.replace(/\r\n?/g, "\n");
  let out = "";
  // Open elements, each with whether line breaks inside it are kept; the counts let a closing
  // tag that matches nothing cost nothing, so hostile nesting stays linear.
  const stack: { name: string; keep: boolean }[] = [];
  const openCount = new Map<string, number>();
  const sheetKeeps = namesKeepingBreaks(text);
  const bodyKeeps = keepsBreaks(bodyTag) || sheetKeeps.has("body");
  const keeping = () => (stack.length > 0 ? stack[stack.length - 1].keep : bodyKeeps);
  const addText = (run: string) => {
    out += keeping() ? run : run.replace(/\n/g, "");
  };
  let i = 0;
  while (i < body.length) {
    const lt = body.indexOf("<", i);
    if (lt < 0) {
      addText(body.slice(i));
      break;
    }
    addText(body.slice(i, lt));
    if (body.startsWith("<!--", lt)) {
      const end = body.indexOf("-->", lt + 4);
      if (end < 0) break;
      i = end + 3;
      continue;
    }
    const gt = body.indexOf(">", lt + 1);
    if (gt < 0) break; // an unterminated tag ends the text
    const tag = body.slice(lt + 1, gt);
    const m = /^(\/?)\s*([a-zA-Z][a-zA-Z0-9]*)/.exec(tag);
    i = gt + 1;
    if (!m) continue;
    const closing = m[1] === "/";
    const name = m[2].toLowerCase();
    if (!closing && DROPPED_WITH_CONTENT.has(name)) {
      const end = body.toLowerCase().indexOf(`</${name}`, i);
      if (end < 0) break;
      const endGt = body.indexOf(">", end);
      if (endGt < 0) break;
      i = endGt + 1;
      continue;
    }
    if (!closing && name === "p" && /-qt-paragraph-type\s*:\s*empty/i.test(tag)) {
      out += "\n";
      const end = body.toLowerCase().indexOf("</p", i);
      if (end < 0) break;
      const endGt = body.indexOf(">", end);
      if (endGt < 0) break;
      i = endGt + 1;
      continue;
    }
    if (closing) {
      if ((openCount.get(name) ?? 0) > 0) {
        for (;;) {
          const top = stack.pop()!;
          openCount.set(top.name, openCount.get(top.name)! - 1);
          if (top.name === name) break;
        }
      }
    } else if (!VOID.has(name) && !tag.trimEnd().endsWith("/")) {
      stack.push({ name, keep: keeping() || keepsBreaks(tag) || sheetKeeps.has(name) });
      openCount.set(name, (openCount.get(name) ?? 0) + 1);
    }
    if (name === "br" && !closing) out += "\n";
    else if (closing && LINE_BREAK_CLOSERS.has(name)) out += "\n";
  }
  out = decodeReferences(out);
  return out.endsWith("\n") ? out.slice(0, -1) : out;
}

// The first CSS colour given inside the body: "#RRGGBB" or "#RRGGBBAA" after "color:".
export function firstBodyColour(text: string): string | null {
  const m = /(?<![-\w])color\s*:\s*(#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}))(?![0-9a-fA-F])/.exec(richTextBody(text));
  return m ? m[1] : null;
}
