// The page bridge the shell injects as window.__TOBREL_BRIDGE__: invoke a named command with a JSON
// argument object (or raw bytes with request headers) and listen to named events. Everything the
// front end asks of the machine goes through these two calls.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface RawBridge {
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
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

export function rawBridge(): RawBridge {
  if (installed) return installed;
  if (typeof window !== "undefined" && window.__TOBREL_BRIDGE__) return window.__TOBREL_BRIDGE__;
  throw new Error("The application bridge is not available");
}
