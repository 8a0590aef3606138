// Binds the application clipboard to the open board: the editor's copy, cut, paste and
// duplicate, the intake's text paste, and the middle-button guard.
import { boardStore } from "../../board/boardStore";
import type { Editor } from "../../board/editor";
import { getBasePosition } from "../creation";
import { ToastService } from "../../platform/toasts";
import { rgbaToPng } from "../../platform/rgbaToPng";
import { ClipboardImageRefusedError, DesktopClipboardAdapter } from "../../platform/adapters/clipboard";
import { createLogger } from "../../platform/logger";
import { AppClipboard } from "./appClipboard";
import { installMiddleButtonGuard, type PanState } from "./middleButton";
import { addElementFromText } from "./textElement";

const log = createLogger("useClipboard");
const system = new DesktopClipboardAdapter();
const newId = () => crypto.randomUUID();

async function pastePicture(editor: Editor, at: { x: number; y: number }): Promise<boolean> {
  if (!editor.offers("uploadPicture")) return false;
  // Files another program copied are newer than anything copied here: copying here replaces them.
  if (await editor.pasteCopiedFiles()) return true;
  let pixels;
  try {
    pixels = await system.readImage();
  } catch (e) {
    if (!(e instanceof ClipboardImageRefusedError)) throw e;
    ToastService.error("Paste Failed", e.message);
    return true;
  }
  if (!pixels || pixels.width <= 0 || pixels.height <= 0 || !pixels.rgbaData?.length) return false;
  const bytes = await rgbaToPng(pixels.rgbaData, pixels.width, pixels.height);
  try {
    // Aimed at the pointer while it is over the board, else at the view's centre, with room found there.
    const aim = boardStore.getState().mouse.isInViewport ? getBasePosition(boardStore.getState()) : at;
    await editor.uploadPicture({ name: "clipboard.png", type: "image/png", bytes }, aim);
  } catch (e) {
    log.warn("Failed to paste image from clipboard", e);
  }
  return true;
}

export function installClipboard(editor: Editor, pan: PanState): () => void {
  const clipboard = new AppClipboard({
    board: boardStore,
    storage: window.sessionStorage,
    writeText: (text) => system.writeText(text),
    newId,
    pastePicture: (at) => pastePicture(editor, at),
    toast: (title, message) => ToastService.warning(title, message),
  });
  const unregister = editor.register({
    copy: () => clipboard.copy(),
    cut: () => void clipboard.cut(),
    paste: () => void clipboard.paste(),
    duplicate: () => void clipboard.duplicate(),
    hasClipboard: () => clipboard.hasContent(),
    elementFromText: (text, x, y) => void addElementFromText(boardStore, text, x, y, newId),
  });
  const removeGuard = installMiddleButtonGuard(document, pan);
  return () => {
    removeGuard();
    unregister();
  };
}
