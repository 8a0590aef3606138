// The plain-text form of copied elements that other applications receive.
import type { BoardElement } from "../../board/schema";

const escapeLink = (s: string) => s.replace(/[[\]()]/g, (c) => "\\" + c);

function textOf(e: BoardElement): string {
  switch (e.type) {
    case "note":
      return [e.title ? `## ${e.title}` : "", e.content].filter((p) => p).join("\n\n");
    case "todo": {
      const items = e.items.map((i) => `${"  ".repeat(i.indent ?? 0)}- ${i.completed ? "[x]" : "[ ]"} ${i.text}`).join("\n");
      return [e.title ? `## ${e.title}` : "", items].filter((p) => p).join("\n\n");
    }
    case "swatch":
      return e.title ? `🎨 ${e.title}: ${e.color}` : e.color;
    case "link":
      return e.linkType === "url" && e.url ? `[${escapeLink(e.label)}](${escapeLink(e.url)})` : `Board: ${e.label}`;
    case "column":
      return `# ${e.title}`;
    case "image":
      return `![${e.title || "image"}](image)`;
    case "connector":
      return "";
  }
}

export function plainTextOf(elements: readonly BoardElement[]): string {
  return elements.map(textOf).join("\n\n---\n\n");
}
