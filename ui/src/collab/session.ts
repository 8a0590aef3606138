// The signed-in user as the collaboration screens see it. The account store plugs in how to read
// the user id and how to hear of changes; until then the frame's viewer seam is read as it is.
import { useSyncExternalStore } from "react";
import { viewerId } from "../frame/viewer";

type Subscribe = (onChange: () => void) => () => void;

let subscribe: Subscribe = () => () => {};
const listeners = new Set<() => void>();

export function setSessionSubscription(next: Subscribe): void {
  subscribe = next;
  for (const l of listeners) l();
}

function subscribeAll(onChange: () => void): () => void {
  listeners.add(onChange);
  const stop = subscribe(onChange);
  return () => {
    listeners.delete(onChange);
    stop();
  };
}

export function useSignedInUserId(): string | null {
  return useSyncExternalStore(subscribeAll, viewerId, viewerId);
}

// Tests and the account store say that the viewer changed without a subscription of their own.
export function notifySessionChanged(): void {
  for (const l of listeners) l();
}
