// What the sync screens need from the realtime client, as plain functions it plugs its stores into.
// Until it does, realtime is "unknown" (so polling runs) and nothing marks echoes.
import { createLogger } from "../../platform/logger";

const log = createLogger("Sync");

export type RealtimeStatus = "unknown" | "connected" | "disconnected" | "error";

const defaultRealtime = (): RealtimeStatus => "unknown";
let realtimeSource: () => RealtimeStatus = defaultRealtime;

export function realtimeStatus(): RealtimeStatus {
  try {
    return realtimeSource();
  } catch {
    return "unknown";
  }
}

export function setRealtimeStatusSource(source: () => RealtimeStatus): () => void {
  realtimeSource = source;
  return () => {
    if (realtimeSource === source) realtimeSource = defaultRealtime;
  };
}

type EchoMarker = (boardId: string, elementIds: readonly string[]) => void;
let echoMarker: EchoMarker | null = null;

export function setEchoGuardMarker(mark: EchoMarker): () => void {
  echoMarker = mark;
  return () => {
    if (echoMarker === mark) echoMarker = null;
  };
}

// Before a full sync the open board's element ids count as this window's own writes, so the row
// notices its push causes are not taken for somebody else's change.
export function markBeforeFullSync(boardId: string | null, elementIds: readonly string[]): void {
  if (!boardId || !echoMarker) return;
  try {
    echoMarker(boardId, elementIds);
  } catch (e) {
    log.warn("Echo guard marking failed", { error: String(e) });
  }
}
