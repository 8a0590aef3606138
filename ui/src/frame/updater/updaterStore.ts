// The updater's state and flow: checks (launch, reconnection, manual), the offered update, and
// download, install and restart. The shell's updater plugin does the work and checks the
// signature; this side decides what the user sees.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invokePlugin, listen } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import { createLogger, type Logger } from "../../platform/logger";
import { flushBeforeRestart } from "../boards/autoSave";
import { frameBoards } from "../shell/frameBoards";

export const PROGRESS_EVENT = "updater-download-progress";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

// "not-in-build": this build has no update address, so there is nothing to check against.
export type CheckAnswer = "update-available" | "up-to-date" | "offline" | "error" | "not-in-build";

// The back end's answer for a build without an update address.
export const NO_ENDPOINT_ERROR = "The updater has no endpoint configured.";
export const NOT_IN_BUILD_MESSAGE = "This build does not check for updates.";
export type CheckSource = "auto" | "manual";

export type DownloadReport =
  { event: "Started"; data?: { contentLength?: number | null } } | { event: "Progress"; data?: { chunkLength?: number } } | { event: "Finished" };

export interface UpdaterEnv {
  check(): Promise<UpdateInfo | null>;
  // Downloads and installs, reporting progress; resolves when installed.
  downloadAndInstall(onReport: (r: DownloadReport) => void): Promise<void>;
  // Commits editors and flushes pending saves before the process goes away.
  beforeRestart(): Promise<void>;
  restart(): Promise<void>;
  onOnline(handler: () => void): () => void;
  log: Logger;
}

export interface UpdaterState {
  available: boolean;
  checking: boolean;
  downloading: boolean;
  installing: boolean;
  error: string | null;
  offline: boolean;
  updateInfo: UpdateInfo | null;
  downloadProgress: number;
  checkForUpdates(options?: { source?: CheckSource }): Promise<CheckAnswer>;
  installUpdate(): Promise<void>;
  dismissUpdate(): void;
}

export const VERIFY_FAILED = "Update verification failed. The update signature could not be verified.";
// Running a desktop application as root to update it is no advice to give.
export const PERMISSION_DENIED =
  "Permission denied while installing the update. Update through your package manager, or check that the installation folder is writable by your user.";
export const DOWNLOAD_FAILED = "Download failed. Please check your internet connection and try again.";
export const NO_SPACE = "Not enough disk space. Please free up space and try again.";
export const NOT_SAVED_BEFORE_RESTART =
  "The update is installed, but the open board could not be saved, so Tobrel did not restart. Restart it once your changes are saved.";

export function installFailureText(error: unknown): string {
  const message = errorMessageOf(error, "");
  if (!message) return "Failed to install update";
  const m = message.toLowerCase();
  if (["signature", "pubkey", "verify"].some((w) => m.includes(w))) return VERIFY_FAILED;
  if (["permission", "access denied", "elevated"].some((w) => m.includes(w))) return PERMISSION_DENIED;
  if (["network", "download", "fetch"].some((w) => m.includes(w))) return DOWNLOAD_FAILED;
  if (["disk", "space", "storage"].some((w) => m.includes(w))) return NO_SPACE;
  return message;
}

function isOffline(text: string): boolean {
  const m = text.toLowerCase();
  return m.startsWith("error sending request") || m.startsWith("error decoding response body");
}

function toInfo(raw: { version: string; currentVersion?: string | null; body?: string | null; date?: string | null }): UpdateInfo {
  return { version: raw.version, currentVersion: raw.currentVersion ?? "", body: raw.body ?? null, date: raw.date ?? null };
}

const defaultEnv = (): UpdaterEnv => ({
  check: async () => {
    const reply = await invokePlugin("plugin:updater|check");
    return reply ? toInfo(reply) : null;
  },
  async downloadAndInstall(onReport) {
    const stop = await listen(PROGRESS_EVENT, (p) => onReport(p as DownloadReport));
    try {
      await invokePlugin("plugin:updater|download_and_install");
    } finally {
      stop();
    }
  },
  beforeRestart: async () => {},
  restart: async () => {
    await invokePlugin("plugin:process|restart");
  },
  onOnline(handler) {
    window.addEventListener("online", handler);
    return () => window.removeEventListener("online", handler);
  },
  log: createLogger("Updater"),
});

export function createUpdaterStore(envIn: Partial<UpdaterEnv> = {}): StoreApi<UpdaterState> {
  const env: UpdaterEnv = { ...defaultEnv(), ...envIn };
  const log = env.log;
  let generation = 0;
  let stopOnline: (() => void) | null = null;
  const removeOnline = () => {
    stopOnline?.();
    stopOnline = null;
  };

  return createStore<UpdaterState>()((set, get) => {
    const armOnline = () => {
      if (stopOnline) return;
      stopOnline = env.onOnline(() => {
        removeOnline();
        log.info("Connectivity returned; re-running the update check");
        void get().checkForUpdates({ source: "auto" });
      });
    };

    return {
      available: false,
      checking: false,
      downloading: false,
      installing: false,
      error: null,
      offline: false,
      updateInfo: null,
      downloadProgress: 0,

      async checkForUpdates({ source = "manual" } = {}) {
        log.info("Starting update check", { source });
        const mine = ++generation;
        set({ checking: true, error: null, offline: false });
        let found: UpdateInfo | null = null;
        let failure: unknown = undefined;
        try {
          found = await env.check();
        } catch (e) {
          failure = e;
        }
        const superseded = mine !== generation;
        if (failure === undefined) {
          if (superseded) {
            log.debug("Discarding a superseded update check result", { source, generation: mine });
            return found ? "update-available" : "up-to-date";
          }
          removeOnline();
          if (found) {
            log.info("Update available", {
              version: found.version,
              currentVersion: found.currentVersion,
              bodyPreview: (found.body ?? "").slice(0, 100),
              date: found.date,
            });
            set({ available: true, checking: false, updateInfo: found });
            return "update-available";
          }
          log.info("No update available (already on latest version)");
          set({ available: false, checking: false, updateInfo: null });
          return "up-to-date";
        }
        // A missing updater plugin on the desktop is a broken installation, not "up to date".
        const text = errorMessageOf(failure, "");
        // A build without an update address is no failure: the screens say so in their own words.
        if (text.includes(NO_ENDPOINT_ERROR)) {
          if (!superseded) {
            log.info("This build has no update address; nothing to check", { source });
            set({ checking: false });
            removeOnline();
          }
          return "not-in-build";
        }
        const offline = isOffline(text);
        if (superseded) {
          log.debug("Discarding a superseded update check result", { source, generation: mine });
          return offline ? "offline" : "error";
        }
        if (offline) log.warn("Update check could not reach the network", { source });
        else log.error("Failed to check for updates", failure);
        if (source === "auto") set({ checking: false });
        else set({ checking: false, error: offline ? null : errorMessageOf(failure, "Failed to check for updates"), offline });
        if (offline) armOnline();
        else removeOnline();
        return offline ? "offline" : "error";
      },

      async installUpdate() {
        if (!get().updateInfo) {
          log.warn("installUpdate called but no updateInfo available");
          return;
        }
        log.info("Starting update download and install");
        set({ downloading: true, error: null, downloadProgress: 0 });
        try {
          const now = await env.check();
          if (!now) {
            log.error("Update no longer available");
            throw new Error("Update no longer available");
          }
          let total = 0;
          let received = 0;
          await env.downloadAndInstall((r) => {
            if (r.event === "Started") {
              total = r.data?.contentLength ?? 0;
              received = 0;
              set({ downloadProgress: 0 });
            } else if (r.event === "Progress") {
              received += r.data?.chunkLength ?? 0;
              const progress = total > 0 ? Math.min(100, (received / total) * 100) : 0;
              log.debug("Download progress", { progress: progress.toFixed(1) });
              set({ downloadProgress: progress });
            } else if (r.event === "Finished") {
              log.info("Download finished, starting installation");
              set({ downloading: false, installing: true });
            }
          });
          set({ downloading: false, installing: true });
        } catch (e) {
          log.error("Failed to install update", e);
          set({ downloading: false, installing: false, error: installFailureText(e) });
          return;
        }
        try {
          await env.beforeRestart();
        } catch (e) {
          log.error("Could not save before restarting", e);
          set({ installing: false, error: NOT_SAVED_BEFORE_RESTART });
          return;
        }
        log.info("Relaunching app to apply update");
        try {
          await env.restart();
        } catch (e) {
          log.error("Failed to install update", e);
          set({ installing: false, error: installFailureText(e) });
        }
      },

      dismissUpdate() {
        set({ available: false, updateInfo: null, error: null, offline: false });
      },
    };
  });
}

// The page's updater: editors commit and pending saves flush before it restarts the application;
// edits that could not be written stop the restart.
export const updaterStore = createUpdaterStore({ beforeRestart: () => flushBeforeRestart(frameBoards()) });

export function useUpdaterStore<T>(selector: (s: UpdaterState) => T): T {
  return useStore(updaterStore, selector);
}

let launchChecked = false;
// The first use in the page checks once; later uses (and the development double run) do not.
export function launchCheck(store: StoreApi<UpdaterState> = updaterStore, log: Logger = createLogger("Updater")): void {
  if (launchChecked) return;
  launchChecked = true;
  log.info("Auto-checking for updates on app launch");
  void store.getState().checkForUpdates({ source: "auto" });
}
