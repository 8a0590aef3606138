import { listen, subscribeSafely, type Unsubscribe } from "../bridge";

export interface Position {
  x: number;
  y: number;
}

// A file drag over the window; positions in the window's physical pixels, as the shell reports them.
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "drop"; paths: string[]; position: Position }
  | { type: "leave" };

export const DRAG_EVENTS = ["drag-enter", "drag-over", "drag-drop", "drag-leave"] as const;

function position(p: unknown): Position | null {
  const o = p as { position?: { x?: unknown; y?: unknown } } | null;
  const x = o?.position?.x;
  const y = o?.position?.y;
  return typeof x === "number" && typeof y === "number" ? { x, y } : null;
}

function paths(p: unknown): string[] | null {
  const list = (p as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) && list.every((s) => typeof s === "string") ? (list as string[]) : null;
}

// The shell's event as the subscriber's event, or null when it is not one of the four forms.
export function normaliseDragEvent(name: string, payload: unknown): DragDropEvent | null {
  switch (name) {
    case "drag-enter":
    case "drag-drop": {
      const at = position(payload);
      const list = paths(payload);
      if (!at || !list) return null;
      return { type: name === "drag-enter" ? "enter" : "drop", paths: list, position: at };
    }
    case "drag-over": {
      const at = position(payload);
      return at ? { type: "over", position: at } : null;
    }
    case "drag-leave":
      return { type: "leave" };
    default:
      return null;
  }
}

export class DesktopDragDropAdapter {
  subscribe(handler: (event: DragDropEvent) => void): Unsubscribe {
    const stops = DRAG_EVENTS.map((name) =>
      subscribeSafely(
        () =>
          listen(name, (payload) => {
            const event = normaliseDragEvent(name, payload);
            if (event) handler(event);
            else console.warn("Dropped a drag-drop event of an unknown form:", name, payload);
          }),
        (e) => console.error("Failed to set up drag-drop listener:", e),
      ),
    );
    return () => stops.forEach((stop) => stop());
  }
}
