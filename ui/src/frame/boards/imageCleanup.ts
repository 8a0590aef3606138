// The full image collection, once per page, 2 s after the frame mounts: images no board refers to
// go to quarantine, and expired quarantine entries are purged. Its failures change nothing.
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";

const log = createLogger("ImageCleanup");
export const IMAGE_CLEANUP_DELAY_MS = 2000;

let ran = false;

function count(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export async function runImageCleanup(now: () => number = Date.now): Promise<void> {
  log.info("Starting full image cleanup...");
  try {
    const reply = (await invoke("cleanup_orphan_images", { gcStartTimestamp: Math.floor(now() / 1000) })) as Record<string, unknown>;
    const quarantined = count(reply.quarantined_count);
    if (quarantined > 0) {
      const mb = (count(reply.bytes_freed) / 1_048_576).toFixed(2);
      log.info(`Cleanup complete: quarantined ${quarantined} files (${mb} MB), purged ${count(reply.expired_deleted)} expired from quarantine`);
    } else log.info("Cleanup complete: no orphan images found");
  } catch {
    // A failed collection leaves every image where it is; the next start tries again.
  }
}

// Schedules the collection; the answer cancels it while it has not started. Once it has started,
// later calls in this page do nothing.
export function scheduleImageCleanup(delay = IMAGE_CLEANUP_DELAY_MS): () => void {
  if (ran) return () => {};
  const timer = setTimeout(() => {
    if (ran) return;
    ran = true;
    void runImageCleanup();
  }, delay);
  return () => clearTimeout(timer);
}

// For tests: a fresh page.
export function resetImageCleanupForTests(): void {
  ran = false;
}
