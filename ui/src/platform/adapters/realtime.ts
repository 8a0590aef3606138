// The realtime connection to the hosted backend's channel service arrives with the account
// screens; until then the adapter is a placeholder that connects to nothing.
export interface RealtimeAdapter {
  readonly available: boolean;
  subscribe(channel: string, handler: (payload: unknown) => void): () => void;
  disconnect(): void;
}

export function createPlaceholderRealtime(): RealtimeAdapter {
  return {
    available: false,
    subscribe: () => () => {},
    disconnect: () => {},
  };
}
