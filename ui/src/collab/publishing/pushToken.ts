// The sync's count of pushes that consumed pending changes, which tells the automatic re-publish
// that edits reached the cloud. The sync store plugs itself in; until then nothing is pushed.
import { useSyncExternalStore } from "react";

export interface PushTokenSource {
  get(): number;
  subscribe(onChange: () => void): () => void;
}

let source: PushTokenSource = { get: () => 0, subscribe: () => () => {} };
const listeners = new Set<() => void>();

export function setPushTokenSource(next: PushTokenSource): void {
  source = next;
  for (const l of listeners) l();
}

function subscribe(onChange: () => void): () => void {
  listeners.add(onChange);
  const stop = source.subscribe(onChange);
  return () => {
    listeners.delete(onChange);
    stop();
  };
}

export function usePushToken(): number {
  return useSyncExternalStore(subscribe, () => source.get(), () => source.get());
}
