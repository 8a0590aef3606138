// Binds the application clipboard to the open board: the editor's copy, cut, paste and
// duplicate, the intake's text paste, and the middle-button guard.
import { boardStore } from "../../board/boardStore";
import type { Editor } from "../../board/editor";
import { ToastService } from "../../platform/toasts";
import { rgbaToPng } from "../../platform/rgbaToPng";
import { DesktopClipboardAdapter } from "../../platform/adapters/clipboard";
import { AppClipboard } from "./appClipboard";
import { installMiddleButtonGuard, type PanState } from "./middleButton";
import { pasteSystemPicture } from "./systemPicture";
import { addElementFromText } from "./textElement";

const system = new DesktopClipboardAdapter();
const newId = () => crypto.randomUUID();

// The application clipboard's picture step: copied files first, then the system clipboard's picture.
async function pastePicture(editor: Editor): Promise<boolean> {
  if (!editor.offers("uploadPicture")) return false;
  // Files another program copied are newer than anything copied here: copying here replaces them.
  if (await editor.pasteCopiedFiles()) return true;
  const outcome = await pasteSystemPicture(
    {
      read: () => system.readImage(),
      toPng: rgbaToPng,
      upload: (file, at) => editor.uploadPicture(file, at),
      error: (title, message) => void ToastService.error(title, message),
    },
    () => boardStore.getState(),
  );
  return outcome !== "none";
}

export function installClipboard(editor: Editor, pan: PanState): () => void {
  const clipboard = new AppClipboard({
    board: boardStore,
    storage: window.sessionStorage,
    writeText: (text) => system.writeText(text),
    newId,
    pastePicture: () => pastePicture(editor),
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
