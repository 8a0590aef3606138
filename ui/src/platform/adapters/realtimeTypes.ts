// The shapes the realtime adapter hands to the screens.
export type ChannelStatus = "connected" | "disconnected" | "error";
export type CollaborationStatus = "connected" | "degraded";

export interface RowChange {
  table: "boards" | "elements";
  type: "INSERT" | "UPDATE" | "DELETE";
  new: Record<string, unknown> | null;
  old: Record<string, unknown> | null;
  commitTimestamp: string;
}

export interface PresenceEntry {
  userId: string;
  displayName: string;
  color: string;
  joinedAt: number;
}

export interface CursorMessage {
  userId: string;
  x: number;
  y: number;
  sentAt: number;
}

export interface SelectionMessage extends CursorMessage {
  width: number;
  height: number;
}
