// The application-wide jobs App starts when it mounts, in order; each answers its own stop. Later
// features add theirs with addAppJob in the place their order asks for (the account screens add
// the sign-in status check after "sidebar-width").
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
export interface AppPage { editor: Editor }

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

export const APP_JOBS: AppJob[] = [
  { name: "theme", start: themeAttribute },
  { name: "window-pin", start: () => void windowPinStore.getState().init() },
  { name: "sidebar-width", start: sidebarFollowsWidth },
  { name: "board-list", start: () => void boardsController.firstAppearance() },
  { name: "auto-save", start: () => startAutoSave().stop },
  { name: "close-handoff", start: () => installCloseHandoff(boardsController) },
  { name: "image-cleanup", start: () => scheduleImageCleanup() },
  { name: "grid-settings", start: () => watchGridSettings() },
];

export function addAppJob(job: AppJob, after?: string): void {
  const at = after ? APP_JOBS.findIndex((j) => j.name === after) : -1;
  if (at < 0) APP_JOBS.push(job);
  else APP_JOBS.splice(at + 1, 0, job);
}
