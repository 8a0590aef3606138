// The page's own event bus: what the user did, published by the features that did it, for the
// first-run help to follow. Nothing here leaves the page.
import mitt from "mitt";

export interface AppEvents {
  "board.created": { boardId: string };
  "item.added": { boardId?: string; elementType: string };
  "note.created": Record<string, never>;
  "group.created": Record<string, never>;
  "export.done": { kind: string };
  "arrange.used": Record<string, never>;
  [key: string]: unknown;
  [key: symbol]: unknown;
}
export type AppEventName = "board.created" | "item.added" | "note.created" | "group.created" | "export.done" | "arrange.used";
export type AppEvent = { [K in AppEventName]: { type: K } & AppEvents[K] }[AppEventName];

export const AppEventBus = mitt<AppEvents>();

export function publish<K extends AppEventName>(type: K, detail: AppEvents[K]): void {
  AppEventBus.emit(type, detail);
}
