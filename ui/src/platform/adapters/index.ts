import { DesktopClipboardAdapter } from "./clipboard";
import { DesktopDragDropAdapter } from "./dragDrop";
import { DesktopEventsAdapter } from "./events";
import { DesktopFileAdapter } from "./file";
import { DesktopImageStorageAdapter } from "./imageStorage";
import { createPlaceholderRealtime, type RealtimeAdapter } from "./realtime";
import { DesktopStorageAdapter, type DesktopStorageOptions } from "./desktopStorage";
import { DesktopUrlAdapter } from "./url";

export interface AnalyticsAdapter {
  track(...args: unknown[]): void;
}

// Everything the screens reach of the machine, built once at start-up.
export interface PlatformAdapters {
  file: DesktopFileAdapter;
  clipboard: DesktopClipboardAdapter;
  dragDrop: DesktopDragDropAdapter;
  imageStorage: DesktopImageStorageAdapter;
  events: DesktopEventsAdapter;
  storage: DesktopStorageAdapter;
  url: DesktopUrlAdapter;
  realtime: RealtimeAdapter;
  analytics: AnalyticsAdapter;
}

export function createDesktopAdapters(options: { storage?: DesktopStorageOptions; realtime?: RealtimeAdapter } = {}): PlatformAdapters {
  return {
    file: new DesktopFileAdapter(),
    clipboard: new DesktopClipboardAdapter(),
    dragDrop: new DesktopDragDropAdapter(),
    imageStorage: new DesktopImageStorageAdapter(),
    events: new DesktopEventsAdapter(),
    storage: new DesktopStorageAdapter(options.storage),
    url: new DesktopUrlAdapter(),
    realtime: options.realtime ?? createPlaceholderRealtime(),
    analytics: { track: () => {} },
  };
}

export {
  DesktopClipboardAdapter,
  DesktopDragDropAdapter,
  DesktopEventsAdapter,
  DesktopFileAdapter,
  DesktopImageStorageAdapter,
  DesktopStorageAdapter,
  DesktopUrlAdapter,
};
export type { RealtimeAdapter };
