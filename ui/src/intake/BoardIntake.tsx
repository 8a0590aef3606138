// The board page's content intake: one upload service, the document paste handler, the window's
// file drops with their overlay, and the empty board's "Choose files".
import { useCallback, useEffect, useMemo } from "react";
import { boardStore } from "../board/boardStore";
import { DesktopClipboardAdapter } from "../platform/adapters/clipboard";
import { DesktopDragDropAdapter } from "../platform/adapters/dragDrop";
import type { EditorFeature, UploadBatch } from "../board/editor";
import { useEditor } from "../board/EditorProvider";
import { ImportBatchReport } from "./batchReport";
import { typeForName, type IntakeFile } from "./files";
import { batchFit, chooseImageFiles, defaultIntakeEnv, handleDrop, uploadPageFiles, type IntakeEnv } from "./intake";
import { DESKTOP_COPIED_FILES, pasteCopiedFiles, PastePipeline } from "./paste";
import { INTAKE_TOASTS } from "./reports";
import { rgbaToPng } from "../platform/rgbaToPng";
import { ImageUploadService } from "./upload";
import { useFileDrop } from "./useFileDrop";
import { ExportDialogHost, openExportDialog } from "./export/ExportModal";

interface BatchData {
  report: ImportBatchReport;
  fit: (added: number) => void;
}

// The editor's image tool, toolbar input and double-click file dialog go through the same checks.
function editorIntake(env: IntakeEnv, uploads: ImageUploadService): EditorFeature {
  return {
    startUploadBatch: (count: number): UploadBatch => ({
      count,
      failed: 0,
      data: { report: new ImportBatchReport(count, env.toasts), fit: batchFit(env.board) } satisfies BatchData,
    }),
    async uploadImageAt(file: File, at: { x: number; y: number }, batch: UploadBatch) {
      const data = batch.data as BatchData | undefined;
      try {
        const element = await uploads.uploadImage(
          { name: file.name, type: typeForName(file.name), bytes: new Uint8Array(await file.arrayBuffer()) },
          at.x,
          at.y,
          data?.report.reporter,
          undefined,
          true,
        );
        data?.report.success();
        return element;
      } catch (e) {
        data?.report.failure();
        throw e;
      }
    },
    uploadImagesAt(files: readonly File[], at: () => { x: number; y: number }, batch: UploadBatch) {
      const data = batch.data as BatchData | undefined;
      const report = data?.report ?? new ImportBatchReport(files.length, env.toasts);
      return uploadPageFiles(env, files, at, report, () => batch.failed++, true);
    },
    finishUploadBatch(batch: UploadBatch, _skipped: number, skippedExtensions: string[], uploaded: number) {
      const data = batch.data as BatchData | undefined;
      data?.report.finish({ extensions: skippedExtensions });
      data?.fit(uploaded);
    },
    openFileDialogAt(at: { x: number; y: number } | (() => { x: number; y: number })) {
      return chooseImageFiles(env, typeof at === "function" ? at : () => at);
    },
    openExportDialog,
  };
}

const dragDrop = new DesktopDragDropAdapter();
const clipboard = new DesktopClipboardAdapter();

export function BoardIntake() {
  const editor = useEditor();
  const { env, uploads } = useMemo(() => {
    const uploads = new ImageUploadService();
    return { uploads, env: defaultIntakeEnv(editor, uploads) };
  }, [editor]);

  useEffect(() => {
    // A picture pasted on the board goes through this page's uploads, with room found at the aim.
    const uploadPicture = (file: IntakeFile, at: { x: number; y: number }) => uploads.uploadImage(file, at.x, at.y, undefined, undefined, true);
    const paste = new PastePipeline({
      board: boardStore,
      uploads,
      toasts: INTAKE_TOASTS,
      readClipboardImage: () => clipboard.readImage(),
      elementFromText: (text, x, y) => editor.elementFromText(text, x, y),
      fetch: (...args) => fetch(...args),
      rgbaToPng,
      ...DESKTOP_COPIED_FILES,
    });
    const unmount = paste.mount();
    const pasteFiles = () => pasteCopiedFiles({ board: boardStore, uploads, toasts: INTAKE_TOASTS, ...DESKTOP_COPIED_FILES });
    const unregister = editor.register({
      ...editorIntake(env, uploads),
      uploadPicture,
      pasteCopiedFiles: pasteFiles,
      chooseFiles: () => void chooseImageFiles(env),
    });
    return () => {
      unmount();
      unregister();
      uploads.dispose();
    };
  }, [editor, env, uploads]);

  const onDrop = useCallback((paths: string[], position: { x: number; y: number }) => void handleDrop(env, { paths, position }), [env]);
  const { isDraggingOver } = useFileDrop(dragDrop, onDrop);
  return (
    <>
      <ExportDialogHost />
      {isDraggingOver && <DropOverlay />}
    </>
  );
}

function DropOverlay() {
  return (
    <div
      className="pointer-events-none absolute inset-0 z-[30] flex items-center justify-center border-2 border-dashed border-primary bg-primary/5"
      data-testid="drop-overlay"
    >
      <p className="rounded-md bg-surface px-3 py-2 font-display text-sm font-semibold text-text-primary shadow-float">Drop images to add them to the board</p>
    </div>
  );
}
