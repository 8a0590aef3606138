// Keeping the window above others. Support is asked once per page; the choice persists under
// "tobrel-window-pin" and is applied again at the next start.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke, invokePlugin } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { pageStorage, type KeyValueStorage } from "./pageStorage";

const log = createLogger("WindowPin");

export const PIN_KEY = "tobrel-window-pin";
export const WINDOW_LABEL = "main";
export const PIN_SHORTCUT_TEXT = "Ctrl/Cmd+Shift+P";

export interface PinSupport {
  supported: boolean;
  reason: string | null;
}
export type PinToggleResult = "checking" | "unsupported" | "busy" | "failed" | "pinned" | "unpinned";

export interface WindowPinState {
  support: PinSupport | null;
  persisted: boolean;
  applied: boolean;
  busy: boolean;
  init(): Promise<void>;
  toggle(): Promise<PinToggleResult>;
}

export function pinReasonText(reason: string | null): string {
  return reason === "wayland" ? "Not available on Wayland; use your window manager's keep-above" : "Keeping the window on top is not available here";
}

export function pinTooltip(s: Pick<WindowPinState, "support" | "applied">): string {
  if (!s.support) return "Checking whether this window can be kept on top\u2026";
  if (!s.support.supported) return pinReasonText(s.support.reason);
  return s.applied ? `Pinned on top (${PIN_SHORTCUT_TEXT} to unpin)` : `Pin window on top (${PIN_SHORTCUT_TEXT})`;
}

function setOnTop(value: boolean) {
  return invokePlugin("plugin:window|set_always_on_top", { label: WINDOW_LABEL, value });
}

export function createWindowPinStore(storage: () => KeyValueStorage = pageStorage): StoreApi<WindowPinState> {
  let persisted = false;
  try {
    persisted = storage().getItem(PIN_KEY) === "true";
  } catch {
    // Unreadable storage: not pinned.
  }
  let started: Promise<void> | null = null;

  return createStore<WindowPinState>()((set, get) => ({
    support: null,
    persisted,
    applied: false,
    busy: false,
    init() {
      started ??= (async () => {
        let support: PinSupport;
        try {
          const reply = await invoke("get_window_pin_support");
          support = { supported: reply.supported, reason: reply.reason ?? null };
        } catch (e) {
          log.warn("Could not determine whether the window can be pinned", e);
          support = { supported: false, reason: "unknown" };
        }
        set({ support });
        if (support.supported && get().persisted) {
          try {
            await setOnTop(true);
            set({ applied: true });
          } catch (e) {
            log.warn("Could not restore the pinned window", e);
          }
        }
      })();
      return started;
    },
    async toggle() {
      const { support, busy, applied } = get();
      if (!support) return "checking";
      if (!support.supported) return "unsupported";
      if (busy) return "busy";
      set({ busy: true });
      const next = !applied;
      try {
        await setOnTop(next);
      } catch (e) {
        log.error("Could not change always-on-top", e);
        set({ busy: false });
        return "failed";
      }
      try {
        storage().setItem(PIN_KEY, next ? "true" : "false");
      } catch {
        // The window changed; only the memory of it for the next start is lost.
      }
      set({ applied: next, persisted: next, busy: false });
      return next ? "pinned" : "unpinned";
    },
  }));
}

export const windowPinStore = createWindowPinStore();

export function useWindowPinStore<T>(selector: (s: WindowPinState) => T): T {
  return useStore(windowPinStore, selector);
}

// The user's toggle (the pin button and its shortcut): three answers tell the user why nothing
// changed.
export async function toggleWindowPinFromUser(
  notify: { info(title: string): unknown; error(title: string): unknown },
  store: StoreApi<WindowPinState> = windowPinStore,
): Promise<PinToggleResult> {
  const result = await store.getState().toggle();
  if (result === "unsupported") notify.info(pinReasonText(store.getState().support?.reason ?? null));
  else if (result === "checking") notify.info("Still checking whether this window can be kept on top");
  else if (result === "failed") notify.error("Could not change whether the window stays on top");
  return result;
}
