import { listen, subscribeSafely, type Unsubscribe } from "../bridge";
import { rawBridge } from "../rawBridge";

export class DesktopEventsAdapter {
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe {
    return subscribeSafely(
      () => listen(event, handler),
      (e) => console.error(`Failed to set up listener for event '${event}':`, e),
    );
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    try {
      await rawBridge().invoke("plugin:event|emit", { event, payload });
    } catch (e) {
      console.error(`Failed to emit event '${event}':`, e);
    }
  }
}
