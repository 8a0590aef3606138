// The import's place in the page: the board list's "Import PureRef board" dialog, dropped ".pur"
// files, and the dependencies the import runs on (the storage commands, the image store, the
// reading worker, the native open dialog).
import { useEffect, useMemo } from "react";
import { useStore } from "zustand";
import { boardsController } from "../../frame/boards/controller";
import { fitOnceOpened } from "../../frame/boards/fitOnOpen";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { publish } from "../../frame/onboarding/eventBus";
import { shellUi } from "../../frame/shell/shellUi";
import { settingsStore } from "../../frame/stores/settingsStore";
import { invokePlugin } from "../../platform/bridge";
import { DesktopFileAdapter } from "../../platform/adapters/file";
import { DesktopImageStorageAdapter } from "../../platform/adapters/imageStorage";
import { Storage } from "../../platform/storage";
import { useEditor } from "../../board/EditorProvider";
import { createImportFlow, DIALOG_TITLE, pureRefImportState, type ImportFlowEnv } from "./importFlow";
import type { PureRefImportDeps } from "./importBoard";
import { PAGE_IMPORT_TOASTS } from "./importToasts";
import { PureRefReader } from "./workerClient";

let reader: PureRefReader | null = null;
const images = new DesktopImageStorageAdapter();
const files = new DesktopFileAdapter();

// Decodes the image and draws it at its natural size, for types the image store does not keep.
export async function encodePng(bytes: Uint8Array, type: string): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("No 2D canvas to re-encode an image with");
    ctx.drawImage(bitmap, 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("The image could not be encoded as PNG");
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    bitmap.close();
  }
}

function pageDeps(): Omit<PureRefImportDeps, "onProgress"> {
  return {
    read: (bytes) => (reader ??= new PureRefReader()).read(bytes, true),
    createBoard: (name, elements) => Storage.createBoard(name, undefined, { elements }),
    saveImage: (id, bytes, options) => images.saveImage(id, bytes, options),
    saveHints: () => {
      const { imageFormat } = settingsStore.getState().settings;
      return { imageFormat, backgroundConversion: imageFormat === "webp" };
    },
    newId: () => crypto.randomUUID(),
    encodePng,
    publish: (event, detail) => publish(event, detail),
  };
}

const pageEnv: ImportFlowEnv = {
  deps: pageDeps,
  toasts: PAGE_IMPORT_TOASTS,
  reloadBoardList: (reason) => boardsController.reloadBoardList(reason),
  // The imported board opens fitted to its pictures, as PureRef shows them.
  openBoard: async (id) => {
    if (await boardsController.loadBoardData(id)) fitOnceOpened(id);
  },
  async pickFile() {
    const chosen = await invokePlugin("plugin:dialog|open", {
      options: { title: DIALOG_TITLE, multiple: false, filters: [{ name: "PureRef board", extensions: ["pur"] }] },
    });
    return typeof chosen === "string" ? chosen : null;
  },
  readFile: (path) => files.readFile(path),
};

const flow = createImportFlow(pageEnv);

export function usePureRefImport() {
  const isImporting = useStore(pureRefImportState, (s) => s.isImporting);
  const isDialogOpen = useStore(shellUi, (s) => s.dialog === "import");
  return useMemo(
    () => ({
      isImporting,
      isDialogOpen,
      openDialog: () => shellUi.getState().openDialog("import"),
      closeDialog: () => shellUi.getState().closeDialog(),
      chooseFileAndImport: () => flow.chooseFileAndImport(() => shellUi.getState().closeDialog()),
      importFile: (bytes: Uint8Array, name: string) => flow.importFile(bytes, name),
    }),
    [isImporting, isDialogOpen],
  );
}

const Code = ({ children }: { children: string }) => <code className="rounded bg-surface-secondary px-1 font-mono text-[0.9em]">{children}</code>;

export function PureRefImportDialog() {
  const { isDialogOpen, closeDialog, isImporting, chooseFileAndImport } = usePureRefImport();
  return (
    <Dialog open={isDialogOpen} onOpenChange={(open) => !open && closeDialog()}>
      <DialogContent size="medium" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{DIALOG_TITLE}</DialogTitle>
          <DialogClose />
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3 text-sm text-text-secondary">
          <p className="text-text-primary">
            Choose a PureRef <Code>.pur</Code> file. It becomes a new board, with every image where PureRef had it and every text as a note.
          </p>
          <p>
            Boards saved by PureRef 1.10, 1.11, 2.0 and 2.1 can be imported. Drawings, comments, and images PureRef only links to rather than stores in the file
            are left out; the summary after importing lists anything else that changed.
          </p>
          <p>
            The <Code>.pur</Code> file is read on this device; the file itself is never uploaded or sent to PureRef. Its images are saved with your other boards
            on this computer.
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" onClick={closeDialog}>
            Cancel
          </Button>
          <Button variant="primary" data-initial-focus="" disabled={isImporting} onClick={() => void chooseFileAndImport()}>
            Choose file…
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// Mounted once with the shell: the dialog, and dropped ".pur" files imported one after another.
export function PureRefImport() {
  const editor = useEditor();
  useEffect(
    () =>
      editor.register({
        importBoardFiles: async (paths) => {
          for (const p of paths) await flow.importPath(p.path, p.name);
        },
      }),
    [editor],
  );
  return <PureRefImportDialog />;
}
