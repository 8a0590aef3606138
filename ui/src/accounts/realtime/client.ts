// The realtime client: the hosted backend's own, with the shell's websocket as its transport and
// the access token held only in this page's memory. An unconfigured build gets an address that
// cannot resolve, so the page still starts and nothing real is ever contacted.
import { RealtimeClient } from "@supabase/realtime-js";
import { invoke, listen, subscribeSafely } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { describeError, PREFIX, type ClientLike } from "./adapter";
import { PluginWebSocket } from "./pluginWebSocket";
import { authStore, signedInUserId } from "../auth/authStore";
import { FRAME_SETTINGS } from "../../frame/frameSettings";

const log = createLogger("Realtime");

export const PLACEHOLDER_BASE_URL = "https://realtime-not-configured.invalid";
export const PLACEHOLDER_KEY = "anon-not-configured";

// The token the connection uses; the client reads it through its token callback.
export class RealtimeToken {
  private value = "";
  read = async (): Promise<string> => this.value;
  current(): string {
    return this.value;
  }
  set(token: string): void {
    this.value = token;
  }
}

// Nothing of the client's session keeping is used; nothing is stored in the page.
const memoryStorage = {
  getItem: () => null,
  setItem: () => {},
  removeItem: () => {},
};

// The socket address of a backend base address: http becomes ws and https wss (the shell's plugin
// connects to nothing else).
export function realtimeEndpoint(baseUrl: string): string {
  const base = baseUrl.trim().replace(/\/+$/, "") || PLACEHOLDER_BASE_URL;
  return base.replace(/^http(s?):\/\//i, "ws$1://") + "/realtime/v1";
}

export interface BackendSettings {
  baseUrl: string;
  anonKey: string;
}

// The page's build settings: only for a page whose back end cannot be asked.
export const BUILD_BACKEND_SETTINGS: BackendSettings = {
  baseUrl: FRAME_SETTINGS.backendBaseUrl,
  anonKey: FRAME_SETTINGS.backendAnonKey,
};

// The address and key the back end itself uses (its environment over its built-in defaults), so
// the socket goes where the shell's websocket plugin lets it; empty when the back end has none.
export async function loadBackendSettings(): Promise<BackendSettings> {
  try {
    return await invoke("get_backend_settings");
  } catch (e) {
    log.warn(`${PREFIX} get_backend_settings failed; using the page's build settings:`, describeError(e));
    return BUILD_BACKEND_SETTINGS;
  }
}

export function createRealtimeClient(settings: BackendSettings, token: RealtimeToken, transport: unknown = PluginWebSocket): RealtimeClient {
  const client = new RealtimeClient(realtimeEndpoint(settings.baseUrl), {
    transport: transport as never,
    params: { apikey: settings.anonKey.trim() || PLACEHOLDER_KEY },
    // Text frames only: binary frames cross the page bridge as lists of numbers.
    vsn: "1.0.0",
    accessToken: token.read,
    sessionStorage: memoryStorage as never,
  });
  const channel = client.channel.bind(client);
  client.channel = (...args: Parameters<RealtimeClient["channel"]>) => keepPresenceRefs(channel(...args));
  return client;
}

type Metas = { metas?: Record<string, unknown>[] } | undefined;
interface PresenceTracker {
  onJoin(cb: (key: string, current: Metas, joined: Metas) => void): void;
  onLeave(cb: (key: string, current: Metas, left: Metas) => void): void;
}

// The pinned client builds its presence join and leave events by rewriting, in place, the entries
// its presence state still holds: their refs go, so the later leave of that window matches nothing
// and its user stays present for good once one user had two windows on a board. The same events
// are raised here from copies, leaving the state as the service sent it.
export function keepPresenceRefs<C>(channel: C): C {
  const c = channel as {
    presence?: { presenceAdapter?: { presence?: PresenceTracker } };
    channelAdapter?: { getChannel?(): { trigger(event: string, payload: unknown): void } };
  };
  const tracker = c.presence?.presenceAdapter?.presence;
  const inner = c.channelAdapter?.getChannel?.();
  if (!tracker || !inner || typeof tracker.onJoin !== "function" || typeof tracker.onLeave !== "function") return channel;
  const entries = (p: Metas) => (p?.metas ?? []).map(({ phx_ref, phx_ref_prev: _prev, ...rest }) => ({ ...rest, presence_ref: phx_ref }));
  tracker.onJoin((key, current, joined) =>
    inner.trigger("presence", { event: "join", key, currentPresences: entries(current), newPresences: entries(joined) }),
  );
  tracker.onLeave((key, current, left) => inner.trigger("presence", { event: "leave", key, currentPresences: entries(current), leftPresences: entries(left) }));
  return channel;
}

// What `auth-token-changed` asks for: a token to set, "" to clear, or null to ignore.
export function tokenFromPayload(payload: unknown): string | null {
  if (payload === null) return "";
  if (typeof payload === "string") return payload ? payload : null;
  if (typeof payload === "object" && !Array.isArray(payload) && "access_token" in (payload as object)) {
    const t = (payload as { access_token: unknown }).access_token;
    return typeof t === "string" && t ? t : "";
  }
  return null;
}

// The expiry and issue times (seconds) a token's payload names, when it is a JWT that has them.
export function tokenTimes(token: string): { exp: number; iat: number | null } | null {
  const part = token.split(".")[1];
  if (!part) return null;
  try {
    const json: unknown = JSON.parse(atob(part.replace(/-/g, "+").replace(/_/g, "/")));
    if (!json || typeof json !== "object") return null;
    const { exp, iat } = json as { exp?: unknown; iat?: unknown };
    if (typeof exp !== "number" || !Number.isFinite(exp)) return null;
    return { exp, iat: typeof iat === "number" && Number.isFinite(iat) ? iat : null };
  } catch {
    return null;
  }
}

// How long before its expiry a token is renewed: four minutes (the back end renews one that ends
// within five), or half its lifetime when that is shorter; never sooner than a second from now.
export const RENEW_LEAD_MS = 240_000;
export const RENEW_MIN_DELAY_MS = 1_000;
// While no channel is joined, or after a renewal that brought no new token, look again after this.
export const RENEW_RETRY_MS = 30_000;

export function renewDelay(token: string, nowMs: number): number | null {
  const t = tokenTimes(token);
  if (!t) return null;
  const expMs = t.exp * 1000;
  const lifetime = t.iat !== null ? expMs - t.iat * 1000 : RENEW_LEAD_MS * 2;
  const lead = Math.min(RENEW_LEAD_MS, Math.max(0, lifetime / 2));
  return Math.max(RENEW_MIN_DELAY_MS, expMs - lead - nowMs);
}

// Keeps the connection's token current for the page: the first one from the back end, then every
// rotation, and, while channels are joined, a new one asked for ahead of the current one's
// expiry (nothing else may ask while the board only listens, and the service ends every topic
// when the token runs out). Answers the removal of the listener, when the first token request
// has settled (channels joined before it would be refused once for want of a token), and `renew`,
// which asks the back end for a valid token now (one request at a time).
export function followAccessToken(
  client: ClientLike & { getChannels?(): unknown[] },
  token: RealtimeToken,
): { stop: () => void; firstAttempt: Promise<void>; renew: () => Promise<void> } {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = (delay: number | null) => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (stopped || delay === null) return;
    timer = setTimeout(() => {
      timer = null;
      const joined = client.getChannels ? client.getChannels().length > 0 : true;
      if (!joined) return schedule(RENEW_RETRY_MS);
      const before = token.current();
      void renew().then(() => {
        // No new token (the back end still holds the old one as valid, or could not refresh):
        // look again soon, but never past what the old one allows.
        if (token.current() === before && !timer)
          schedule(Math.max(5 * RENEW_MIN_DELAY_MS, Math.min(RENEW_RETRY_MS, renewDelay(before, Date.now()) ?? RENEW_RETRY_MS)));
      });
    }, delay);
  };
  const apply = (next: string, failure: string) => {
    const changed = next !== token.current();
    token.set(next);
    if (changed) schedule(next ? renewDelay(next, Date.now()) : null);
    try {
      Promise.resolve(client.setAuth()).catch((e) => log.warn(`${PREFIX} ${failure}`, describeError(e)));
    } catch (e) {
      log.warn(`${PREFIX} ${failure}`, describeError(e));
    }
  };
  const request = (): Promise<void> => {
    try {
      return invoke("get_access_token").then(
        (t) => {
          if (typeof t === "string" && t) apply(t, "setAuth failed:");
        },
        (e) => log.warn(`${PREFIX} get_access_token failed (will retry on auth-token-changed):`, describeError(e)),
      );
    } catch (e) {
      log.warn(`${PREFIX} get_access_token threw synchronously:`, describeError(e));
      return Promise.resolve();
    }
  };
  let inFlight: Promise<void> | null = null;
  const renew = (): Promise<void> => {
    if (stopped) return Promise.resolve();
    inFlight ??= request().finally(() => {
      inFlight = null;
    });
    return inFlight;
  };
  const firstAttempt = renew();
  // A session restored after start-up has no rotation to announce it: ask again once signed in.
  const stopAuth = authStore.subscribe((s, prev) => {
    if (signedInUserId(s) && signedInUserId(s) !== signedInUserId(prev)) void renew();
  });
  const stopListen = subscribeSafely(
    () =>
      listen("auth-token-changed", (payload) => {
        const next = tokenFromPayload(payload);
        if (next !== null) apply(next, "setAuth on rotation failed:");
      }),
    (e) => log.warn(`${PREFIX} could not listen to auth-token-changed:`, describeError(e)),
  );
  return {
    stop: () => {
      stopped = true;
      schedule(null);
      stopAuth();
      stopListen();
    },
    firstAttempt,
    renew,
  };
}
