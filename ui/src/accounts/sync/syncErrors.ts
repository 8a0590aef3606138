// The page's typed sync failure and the store of current sync errors the footer reads.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export const SYNC_ERROR_CODES = {
  NETWORK_OFFLINE: ["network", "You're offline. Changes will sync when connected."],
  NETWORK_TIMEOUT: ["network", "Connection timed out. Retrying..."],
  SERVER_UNAVAILABLE: ["network", "Server is temporarily unavailable. Please try again later."],
  AUTH_EXPIRED: ["auth", "Session expired. Please sign in again."],
  AUTH_INVALID: ["auth", "Authentication failed. Please sign in again."],
  PLATFORM_KEYRING_UNAVAILABLE: ["auth", "Secure storage is unavailable. On Linux, install gnome-keyring or KWallet to enable cloud sync."],
  STORAGE_QUOTA_EXCEEDED: ["storage", "Storage full. Upgrade to continue syncing."],
  STORAGE_FILE_TOO_LARGE: ["storage", "File is too large to upload. Please reduce the file size."],
  NOT_FOUND: ["sync", "Item was deleted remotely. It will be re-synced on next sync."],
  SYNC_CONFLICT: ["sync", "Conflict detected. Review in Sync settings."],
  SYNC_VERSION_MISMATCH: ["sync", "Version mismatch detected. Please refresh and try again."],
  DATA_CORRUPTED: ["data", "Data appears to be corrupted. Please contact support."],
  DATA_VALIDATION_FAILED: ["data", "Data validation failed. Please check your input."],
  UNKNOWN: ["unknown", "An unexpected error occurred. Please try again."],
} as const satisfies Record<string, readonly [SyncErrorCategory, string]>;

export type SyncErrorCategory = "network" | "auth" | "storage" | "sync" | "data" | "unknown";
export type SyncErrorCode = keyof typeof SYNC_ERROR_CODES;

const BLOCKING = new Set<string>(["AUTH_EXPIRED", "AUTH_INVALID", "STORAGE_QUOTA_EXCEEDED", "SYNC_CONFLICT", "DATA_CORRUPTED"]);

const known = (code: string): code is SyncErrorCode => Object.prototype.hasOwnProperty.call(SYNC_ERROR_CODES, code);

export interface SerializedSyncError {
  code: string;
  message: string;
  name: "SyncError";
  context?: Record<string, unknown>;
}

export class SyncError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly context?: Record<string, unknown>,
    options?: { cause?: unknown },
  ) {
    super(message, options);
    this.name = "SyncError";
  }
  get category(): SyncErrorCategory {
    return known(this.code) ? SYNC_ERROR_CODES[this.code][0] : "unknown";
  }
  get isRetryable(): boolean {
    return this.category === "network";
  }
  toJSON(): SerializedSyncError {
    const out: SerializedSyncError = { code: this.code, message: this.message, name: "SyncError" };
    if (this.context !== undefined) out.context = this.context;
    return out;
  }
  static fromJSON(v: SerializedSyncError): SyncError {
    return new SyncError(v.code, v.message, v.context);
  }
}

export function syncErrorUserText(error: unknown): string {
  const unknownText = SYNC_ERROR_CODES.UNKNOWN[1];
  if (!(error instanceof SyncError)) return unknownText;
  const board = error.context?.boardName;
  if (error.code === "SYNC_CONFLICT" && typeof board === "string" && board) return `Conflict detected on "${board}". Review in Sync settings.`;
  return known(error.code) ? SYNC_ERROR_CODES[error.code][1] : unknownText;
}

export interface SyncErrorEntry {
  error: SyncError;
  timestamp: string;
}

export interface SyncErrorState {
  syncStatus: "idle" | "error";
  currentErrors: SyncError[];
  errorHistory: SyncErrorEntry[];
  lastPartialSyncResult: unknown;
  addError(error: SyncError): void;
  removeError(code: string): void;
  clearErrors(): void;
  clearErrorHistory(): void;
  setPartialSyncResult(result: unknown): void;
  hasBlockingErrors(): boolean;
  getErrorsByCategory(): Partial<Record<SyncErrorCategory, SyncError[]>>;
}

const HISTORY_LIMIT = 50;

export function createSyncErrorStore(now: () => Date = () => new Date()) {
  return createStore<SyncErrorState>()((set, get) => ({
    syncStatus: "idle",
    currentErrors: [],
    errorHistory: [],
    lastPartialSyncResult: null,
    addError(error) {
      const current = get().currentErrors;
      const at = current.findIndex((e) => e.code === error.code);
      const next = at < 0 ? [...current, error] : current.map((e, i) => (i === at ? error : e));
      const history = [...get().errorHistory, { error, timestamp: now().toISOString() }].slice(-HISTORY_LIMIT);
      set({ currentErrors: next, errorHistory: history, syncStatus: "error" });
    },
    removeError(code) {
      const next = get().currentErrors.filter((e) => e.code !== code);
      set({ currentErrors: next, syncStatus: next.length > 0 ? "error" : "idle" });
    },
    clearErrors: () => set({ currentErrors: [], syncStatus: "idle" }),
    clearErrorHistory: () => set({ errorHistory: [] }),
    setPartialSyncResult: (result) => set({ lastPartialSyncResult: result }),
    hasBlockingErrors: () => get().currentErrors.some((e) => BLOCKING.has(e.code)),
    getErrorsByCategory() {
      const out: Partial<Record<SyncErrorCategory, SyncError[]>> = {};
      for (const e of get().currentErrors) (out[e.category] ??= []).push(e);
      return out;
    },
  }));
}

export const syncErrorStore = createSyncErrorStore();
export function useSyncErrorStore<T>(selector: (s: SyncErrorState) => T): T {
  return useStore(syncErrorStore, selector);
}
