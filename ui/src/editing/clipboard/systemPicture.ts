// The system clipboard's picture pasted on the board: the one read, PNG conversion, refusal
// toast and aim that both ways of Ctrl+V share (the application clipboard's paste and the
// document paste handler).
import type { BoardStore } from "../../board/boardStore";
import type { PastedFile } from "../../board/editor";
import { ClipboardImageRefusedError, type ClipboardImage } from "../../platform/adapters/clipboard";
import { createLogger } from "../../platform/logger";
import type { rgbaToPng } from "../../platform/rgbaToPng";
import { getBasePosition } from "../creation";

const log = createLogger("useClipboard");

export const PASTE_FAILED_TITLE = "Paste Failed";

export interface SystemPictureEnv {
  read(): Promise<ClipboardImage | null>;
  toPng: typeof rgbaToPng;
  // Uploads the picture with room found at the aim.
  upload(file: PastedFile, at: { x: number; y: number }): Promise<unknown>;
  // Shows an error toast.
  error(title: string, message: string): void;
}

// Where a pasted picture aims: the pointer while it is over the board, else the view's centre.
export const pictureAim = (s: BoardStore) => getBasePosition(s);

// "none" when the clipboard holds no picture, "refused" when the shell refused it as too large
// (its text is shown as it is), "pasted" once the upload was tried. `proceed` is asked once a
// picture is there, before it is converted; false stops the paste there ("stopped"). A read or
// conversion that fails throws; an upload that fails is logged, as the upload reports its own.
export async function pasteSystemPicture(
  env: SystemPictureEnv,
  board: () => BoardStore,
  proceed: () => boolean = () => true,
): Promise<"none" | "refused" | "stopped" | "pasted"> {
  let pixels: ClipboardImage | null;
  try {
    pixels = await env.read();
  } catch (e) {
    if (!(e instanceof ClipboardImageRefusedError)) throw e;
    env.error(PASTE_FAILED_TITLE, e.message);
    return "refused";
  }
  const { width, height } = pixels ?? { width: 0, height: 0 };
  if (!pixels || !(Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0) || !pixels.rgbaData?.length) return "none";
  if (!proceed()) return "stopped";
  const bytes = await env.toPng(pixels.rgbaData, width, height);
  try {
    await env.upload({ name: "clipboard.png", type: "image/png", bytes }, pictureAim(board()));
  } catch (e) {
    log.warn("Failed to paste image from clipboard", e);
  }
  return "pasted";
}
