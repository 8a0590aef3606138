// The page bridge the shell injects as window.__TOBREL_BRIDGE__: invoke a named command with a JSON
// argument object (or raw bytes with request headers) and listen to named events. Everything the
// front end asks of the machine goes through these two calls.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface RawBridge {
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  // The zoom WebKit applies to the page for the display's text scaling; the "page-zoom" event
  // tells of a change.
  pageZoom?(): number;
}

declare global {
  interface Window {
    __TOBREL_BRIDGE__?: RawBridge;
  }
}

let installed: RawBridge | null = null;

// Tests and benchmarks put their own bridge in place of the shell's; null goes back to the shell's.
export function installBridge(bridge: RawBridge | null): void {
  installed = bridge;
}

export function hasShellBridge(): boolean {
  return typeof window !== "undefined" && !!window.__TOBREL_BRIDGE__;
}

// Device pixels per CSS pixel: the window's ratio times the shell's page zoom, which
// devicePixelRatio leaves out (a canvas sized by that ratio alone is drawn soft and stretched).
export function devicePixelsPerCssPixel(): number {
  if (typeof window === "undefined") return 1;
  const zoom = window.__TOBREL_BRIDGE__?.pageZoom?.() ?? 1;
  return (window.devicePixelRatio || 1) * (Number.isFinite(zoom) && zoom > 0 ? zoom : 1);
}

// Calls `changed` whenever the shell's page zoom changes; answers the stop.
export function onPageZoomChange(changed: () => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  void window.__TOBREL_BRIDGE__?.listen("page-zoom", changed).then((unlisten) => (stopped ? unlisten() : (stop = unlisten)));
  return () => {
    stopped = true;
    stop?.();
  };
}

export function rawBridge(): RawBridge {
  if (installed) return installed;
  if (typeof window !== "undefined" && window.__TOBREL_BRIDGE__) return window.__TOBREL_BRIDGE__;
  throw new Error("The application bridge is not available");
}
