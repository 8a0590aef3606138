// Keeps the account's one synced preference, the initial image size, in step between this
// computer's settings and the account. A choice made under one account never carries over into
// another: the local value falls back to the default and then takes the new account's own.
import type { StoreApi } from "zustand/vanilla";
import { invoke } from "../../platform/bridge";
import { IMAGE_SIZES, settingsStore as defaultSettings, type InitialImageSize, type SettingsState } from "../../frame/stores/settingsStore";
import { authViewer } from "../auth/authStore";

interface Entry {
  value: InitialImageSize;
  updatedAt: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export function storedEntry(preferences: unknown): Entry | null {
  if (!isObject(preferences)) return null;
  const e = preferences.initialImageSize;
  if (!isObject(e)) return null;
  if (!IMAGE_SIZES.includes(e.value as InitialImageSize)) return null;
  if (typeof e.updatedAt !== "number" || !Number.isFinite(e.updatedAt) || e.updatedAt < 0) return null;
  return { value: e.value as InitialImageSize, updatedAt: e.updatedAt };
}

export interface ImageSizeSyncEnv {
  settings: StoreApi<SettingsState>;
  userId: () => string | null;
  onUserChange: (listener: () => void) => () => void;
}

export function startInitialImageSizeSync(env: Partial<ImageSizeSyncEnv> = {}): () => void {
  const { settings, userId, onUserChange }: ImageSizeSyncEnv = {
    settings: defaultSettings,
    userId: authViewer.id,
    onUserChange: authViewer.subscribe,
    ...env,
  };
  const seen = new Set<number>([settings.getState().settings.initialImageSizeUpdatedAt]);
  let lastKey: string | null = null;
  let round = 0;
  let stopped = false;

  const keyOf = (user: string, e: Entry) => `${user}:${e.value}:${e.updatedAt}`;
  const local = (): Entry => {
    const s = settings.getState().settings;
    return { value: s.initialImageSize, updatedAt: s.initialImageSizeUpdatedAt };
  };

  async function reconcile(user: string, mine: number): Promise<void> {
    const here = local();
    try {
      const prefs = await invoke("get_account_preferences", { userId: user });
      if (mine !== round || stopped) return;
      const stored = storedEntry(prefs);
      const apply = (e: Entry) => {
        // Remembered first: the change it makes comes back here at once and must find it in step.
        lastKey = keyOf(user, e);
        settings.getState().applySyncedInitialImageSize(e.value, e.updatedAt, user);
      };
      if (stored && stored.updatedAt > here.updatedAt) return apply(stored);
      if (stored && stored.updatedAt === here.updatedAt) {
        if (stored.value !== here.value) return apply(stored);
      } else if (stored || here.updatedAt > 0) {
        const preferences = { ...(isObject(prefs) ? prefs : {}), initialImageSize: { value: here.value, updatedAt: here.updatedAt } };
        await invoke("set_account_preferences", { userId: user, preferences });
        if (mine !== round || stopped) return;
      }
      lastKey = keyOf(user, here);
    } catch {
      if (mine === round) console.warn("Initial image size sync failed; will retry on the next change.");
    }
  }

  const check = () => {
    if (stopped) return;
    const user = userId();
    const s = settings.getState().settings;
    if (!seen.has(s.initialImageSizeUpdatedAt)) {
      seen.add(s.initialImageSizeUpdatedAt);
      settings.getState().setInitialImageSizeOwner(user);
    }
    if (!user) {
      lastKey = null;
      round++;
      return;
    }
    const owner = settings.getState().settings.initialImageSizeOwnerId;
    if (owner !== user) {
      if (owner === null) settings.getState().setInitialImageSizeOwner(user);
      else {
        seen.add(0);
        settings.getState().applySyncedInitialImageSize("medium", 0, user);
      }
      return;
    }
    const key = keyOf(user, local());
    if (key === lastKey) return;
    void reconcile(user, ++round);
  };

  const unsubSettings = settings.subscribe((s, prev) => {
    const a = s.settings;
    const b = prev.settings;
    if (
      a.initialImageSize !== b.initialImageSize ||
      a.initialImageSizeUpdatedAt !== b.initialImageSizeUpdatedAt ||
      a.initialImageSizeOwnerId !== b.initialImageSizeOwnerId
    )
      check();
  });
  const unsubUser = onUserChange(check);
  check();
  return () => {
    stopped = true;
    unsubSettings();
    unsubUser();
  };
}
