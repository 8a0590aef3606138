// What the publishing section offers, decided in a fixed order from the board's sync, the publish
// state, a failed read and the last action's failure.
import { FRAME_SETTINGS } from "../../frame/frameSettings";
import type { PublishState } from "./publicationClient";
import { isAddressCode, type PublicationError } from "./publicationError";
import { quotaFullText, type Usage } from "./texts";

export type PublishAvailability =
  | { kind: "local-only"; message: string }
  | { kind: "not-publishable" }
  | { kind: "unavailable"; message: string }
  | { kind: "loading" }
  | { kind: "suspended"; message: string }
  | { kind: "no-team"; message: string }
  | { kind: "quota-full"; message: string; usage: Usage; isTeamAdmin: boolean }
  | { kind: "too-large"; message: string; cap: "images" | "size" | null }
  | { kind: "ready"; usage: Usage | null };

export interface AvailabilityInput {
  synced: boolean;
  state: PublishState | null;
  readError: PublicationError | null;
  lastError: PublicationError | null;
}

const suspended = (): PublishAvailability => ({ kind: "suspended", message: `Suspended by Tobrel \u2014 contact ${FRAME_SETTINGS.supportEmail}` });

const usageOf = (s: PublishState): Usage => ({ used: s.used, quota: s.quota, seats: s.seats });

export function publishingAvailability({ synced, state, readError, lastError }: AvailabilityInput): PublishAvailability {
  if (!synced) return { kind: "local-only", message: "Sync this board to publish it." };
  if (!state && readError) {
    if (readError.sqlstate === "42501" || readError.sqlstate === "P0002" || readError.code === "BOARD_NOT_FOUND") return { kind: "not-publishable" };
    return { kind: "unavailable", message: "Couldn't load publishing state for this board." };
  }
  if (!state) return { kind: "loading" };
  if (state.publication?.status === "suspended") return suspended();
  if (lastError && lastError.code && !isAddressCode(lastError.code)) {
    switch (lastError.code) {
      case "PUBLICATION_SUSPENDED":
        return suspended();
      case "PUBLISH_BOARD_HAS_NO_TEAM":
        return {
          kind: "no-team",
          message: "This board has no team, so there is no quota to publish it against. Share it with a team first \u2014 publishing never picks one for you.",
        };
      case "PUBLISH_QUOTA_FULL": {
        const usage = lastError.quota !== null ? { used: lastError.used ?? state.used, quota: lastError.quota, seats: lastError.seats ?? state.seats } : usageOf(state);
        return { kind: "quota-full", usage, message: quotaFullText(usage), isTeamAdmin: state.isTeamAdmin };
      }
      case "PUBLICATION_TOO_LARGE":
        return { kind: "too-large", message: lastError.message, cap: lastError.cap };
    }
  }
  const published = state.publication?.status === "published";
  if (state.quota !== null && state.used >= state.quota && !published) {
    const usage = usageOf(state);
    return { kind: "quota-full", usage, message: quotaFullText(usage), isTeamAdmin: state.isTeamAdmin };
  }
  return { kind: "ready", usage: usageOf(state) };
}
