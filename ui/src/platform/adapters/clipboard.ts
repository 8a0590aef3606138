import { invokePlugin } from "../bridge";
import { errorMessageOf } from "../errors";

export interface ClipboardImage {
  rgbaData: Uint8Array;
  width: number;
  height: number;
}

// The shell refuses a picture whose declared size is over the image store's limit, before
// decoding it; its text says so and is shown to the user as it is.
export class ClipboardImageRefusedError extends Error {}

const QUIET = ["no image", "clipboard is empty", "not available", "format not available"];

function quietly(error: unknown): null {
  const text = errorMessageOf(error, "").toLowerCase();
  if (!QUIET.some((q) => text.includes(q))) console.error("Unexpected clipboard read error:", error);
  return null;
}

export class DesktopClipboardAdapter {
  // The shell answers the width and height as two little-endian 32-bit numbers, then the pixels.
  async readImage(): Promise<ClipboardImage | null> {
    try {
      const reply = await invokePlugin("plugin:clipboard-manager|read_image");
      if (!reply || reply.byteLength < 8) return null;
      const view = new DataView(reply);
      const width = view.getUint32(0, true);
      const height = view.getUint32(4, true);
      if (width === 0 || height === 0) return null;
      return { rgbaData: new Uint8Array(reply, 8), width, height };
    } catch (e) {
      const text = errorMessageOf(e, "");
      if (text.includes("too large to open")) throw new ClipboardImageRefusedError(text);
      return quietly(e);
    }
  }

  async readText(): Promise<string | null> {
    try {
      const text = await invokePlugin("plugin:clipboard-manager|read_text");
      return text && text.trim().length > 0 ? text : null;
    } catch (e) {
      return quietly(e);
    }
  }

  // The addresses of the files another program copied (a file manager's copy); none when the
  // clipboard holds no file list or cannot be read.
  async readFileUris(): Promise<string[]> {
    try {
      return await invokePlugin("plugin:clipboard-manager|read_file_uris");
    } catch (e) {
      quietly(e);
      return [];
    }
  }

  async writeText(text: string): Promise<void> {
    await invokePlugin("plugin:clipboard-manager|write_text", { text });
  }
}
