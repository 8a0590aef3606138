// The frame's application-wide jobs. The composition root lists them in order with the other
// areas' jobs and App starts them when it mounts; each answers its own stop.
import { boardsController } from "./boards/controller";
import { startAutoSave } from "./boards/autoSave";
import { installCloseHandoff } from "./boards/closeHandoff";
import { scheduleImageCleanup } from "./boards/imageCleanup";
import { watchGridSettings } from "./boards/gridWatcher";
import { appStore, followWindowWidth } from "./stores/appStore";
import { NARROW_QUERY } from "./stores/pageStorage";
import { windowPinStore } from "./stores/windowPinStore";
import type { Editor } from "../board/editor";

// What the composition root hands every job as it starts: the editor of the open board view.
export interface AppPage {
  editor: Editor;
}

export interface AppJob {
  name: string;
  start(page: AppPage): (() => void) | void;
}

function themeAttribute(): () => void {
  const apply = (theme: string) => document.documentElement.setAttribute("data-theme", theme);
  apply(appStore.getState().theme);
  return appStore.subscribe((s, prev) => {
    if (s.theme !== prev.theme) apply(s.theme);
  });
}

function sidebarFollowsWidth(): (() => void) | void {
  if (typeof window.matchMedia !== "function") return;
  const m = window.matchMedia(NARROW_QUERY);
  const onChange = () => followWindowWidth(appStore, m.matches);
  onChange();
  m.addEventListener("change", onChange);
  return () => m.removeEventListener("change", onChange);
}

export const FRAME_JOBS = {
  theme: { name: "theme", start: themeAttribute },
  windowPin: { name: "window-pin", start: () => void windowPinStore.getState().init() },
  sidebarWidth: { name: "sidebar-width", start: sidebarFollowsWidth },
  boardList: { name: "board-list", start: () => void boardsController.firstAppearance() },
  autoSave: { name: "auto-save", start: () => startAutoSave().stop },
  closeHandoff: { name: "close-handoff", start: () => installCloseHandoff(boardsController) },
  imageCleanup: { name: "image-cleanup", start: () => scheduleImageCleanup() },
  gridSettings: { name: "grid-settings", start: () => watchGridSettings() },
} satisfies Record<string, AppJob>;
