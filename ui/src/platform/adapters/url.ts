import { invokePlugin } from "../bridge";
import { createLogger } from "../logger";

const log = createLogger("DesktopUrlAdapter");
const SCHEMES = ["http:", "https:", "mailto:"];

// Checks the address and opens it in the desktop's default handler.
export async function openUrl(url: unknown, logger = log): Promise<void> {
  if (typeof url !== "string" || url.length === 0) throw new Error("Invalid URL: URL must be a non-empty string");
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    parsed = new URL("invalid:");
  }
  if (!SCHEMES.includes(parsed.protocol)) {
    throw new Error(`Invalid URL protocol: Only ${SCHEMES.join(", ")} are allowed`);
  }
  try {
    await invokePlugin("plugin:opener|open_url", { url });
  } catch (e) {
    logger.error("Failed to open URL", e);
    const message = e instanceof Error ? e.message : typeof e === "string" && e ? e : "Unknown error";
    throw new Error(`Failed to open URL: ${message}`);
  }
}

export class DesktopUrlAdapter {
  openUrl(url: string): Promise<void> {
    return openUrl(url);
  }
}
