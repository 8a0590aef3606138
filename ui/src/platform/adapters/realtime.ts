// The realtime member of the platform adapters: row-change subscriptions and live collaboration
// over the hosted backend's channel service. Without a connection (tests, early start-up) the
// placeholder subscribes to nothing.
import type {
  ChannelStatus,
  CollaborationStatus,
  CursorMessage,
  PresenceEntry,
  RowChange,
  SelectionMessage,
} from "./realtimeTypes";

export interface RealtimeAdapter {
  subscribeToBoards(userId: string, handler: (change: RowChange) => void): () => void;
  subscribeToBoardsInList(ids: readonly string[], handler: (change: RowChange) => void): () => void;
  subscribeToElements(userId: string, boardId: string, handler: (change: RowChange) => void): () => void;
  onStatus(handler: (status: ChannelStatus) => void): () => void;
  onCollaborationStatus(handler: (status: CollaborationStatus) => void): () => void;
  subscribeToPresence(boardId: string, own: PresenceEntry, handler: (list: PresenceEntry[]) => void): () => void;
  // A new display name for this window's entry on a board it is subscribed to.
  setPresenceName(boardId: string, displayName: string): void;
  subscribeToBroadcast(boardId: string, onCursor: (m: CursorMessage) => void, onSelection: (m: SelectionMessage) => void): () => void;
  sendCursor(boardId: string, message: CursorMessage): void;
  sendSelection(boardId: string, message: SelectionMessage): void;
  destroy(): void;
}

export function createPlaceholderRealtime(): RealtimeAdapter {
  const none = () => () => {};
  return {
    subscribeToBoards: none,
    subscribeToBoardsInList: none,
    subscribeToElements: none,
    onStatus: none,
    onCollaborationStatus(handler) {
      handler("connected");
      return () => {};
    },
    subscribeToPresence: none,
    setPresenceName: () => {},
    subscribeToBroadcast: none,
    sendCursor: () => {},
    sendSelection: () => {},
    destroy: () => {},
  };
}
