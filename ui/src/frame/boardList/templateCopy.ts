// Copies of a board's elements with fresh ids, for templates and boards made from them.
import { kindOfType } from "../../board/kinds";
type El = Record<string, unknown> & { id: string; type: string };

const newId = (): string => crypto.randomUUID();

// Every element gets a new id; connectors keep the ends that point into the copy and free the
// others at the connector's own position; columns keep only children that were copied; an
// image's column is mapped or dropped.
export function copyWithFreshIds(elements: readonly unknown[]): El[] {
  const list = elements.filter((e): e is El => !!e && typeof e === "object" && typeof (e as El).id === "string");
  const ids = new Map<string, string>(list.map((e) => [e.id, newId()]));
  return list.map((src) => {
    const e: El = JSON.parse(JSON.stringify(src));
    e.id = ids.get(src.id)!;
    if (e.type === "connector") {
      for (const key of ["startEndpoint", "endEndpoint"]) {
        const end = e[key] as { kind?: string; elementId?: string } | undefined;
        if (end?.kind !== "attached") continue;
        const mapped = end.elementId ? ids.get(end.elementId) : undefined;
        e[key] = mapped ? { ...end, elementId: mapped } : { kind: "free", x: e.x, y: e.y };
      }
    }
    if (e.type === "column" && Array.isArray(e.children)) {
      e.children = (e.children as string[]).map((c) => ids.get(c)).filter((c): c is string => !!c);
    }
    if (e.type === "image" && typeof e.parentColumn === "string") {
      const mapped = ids.get(e.parentColumn);
      if (mapped) e.parentColumn = mapped;
      else delete e.parentColumn;
    }
    return e;
  });
}

// What a template keeps: the layout, without image files, link previews or ticked items.
export function templateElements(elements: readonly unknown[]): El[] {
  return copyWithFreshIds(elements).map((e) => (kindOfType(e.type)?.asTemplate(e) as El | undefined) ?? e);
}

const PLURALS: Record<string, string> = { image: "images", note: "notes", todo: "todos", swatch: "swatches", column: "columns", link: "links", connector: "connectors" };

export function templateSummary(elements: readonly unknown[]): string {
  if (elements.length === 0) return "Empty template";
  const counts = new Map<string, number>();
  for (const e of elements) {
    const t = (e as { type?: unknown })?.type;
    if (typeof t === "string") counts.set(t, (counts.get(t) ?? 0) + 1);
  }
  return [...counts.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([t, n]) => `${n} ${n === 1 ? t : (PLURALS[t] ?? t + "s")}`)
    .join(", ");
}

// "Moodboard Template" makes boards named "Moodboard"; a name that is only the suffix stays whole.
export function boardNameFromTemplate(name: string): string {
  const suffix = " Template";
  if (!name.endsWith(suffix)) return name;
  const rest = name.slice(0, -suffix.length);
  return rest.trim() ? rest : name;
}
