// The import as the user meets it: one at a time in the whole page, a loading toast with the
// images stored so far, then the summary or the reason nothing was kept.
import { createStore } from "zustand/vanilla";
import { createLogger } from "../../platform/logger";
import { PureRefParseError } from "./errors";
import { boardNameFor, importPureRefBoard, type PureRefImportDeps, type PureRefImportResult } from "./importBoard";
import { PureRefImportRefusedError, type ImportReport } from "./map";

const log = createLogger("PureRefImport");

export const IMPORT_FAILED_TITLE = "Couldn't import PureRef board";
export const STILL_IMPORTING = "Another PureRef board is still importing. Try again when it has finished.";
export const NOT_KEPT = "The board could not be saved, so nothing was kept. Please try again.";
export const FILE_UNREADABLE = "The file could not be read.";
export const DIALOG_TITLE = "Import PureRef board";

export interface ImportToasts {
  loading(id: string | null, title: string, description?: string): string;
  dismiss(id: string): void;
  success(title: string, message: string): void;
  error(title: string, message: string): void;
}

export interface ImportFlowEnv {
  deps: () => Omit<PureRefImportDeps, "onProgress">;
  toasts: ImportToasts;
  reloadBoardList(reason: string): Promise<void>;
  openBoard(boardId: string): Promise<unknown>;
  // The native open dialog: the chosen path, or null when cancelled.
  pickFile(): Promise<string | null>;
  readFile(path: string): Promise<Uint8Array>;
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

const SENTENCES: [keyof ImportReport, string, string, string][] = [
  ["straightened", "item", "items", " skewed in PureRef and straightened here, because Tobrel can only rotate and scale."],
  ["boundedCrops", "crop", "crops", " not rectangular, so each became the smallest rectangle around it."],
  ["linkedImagesSkipped", "image", "images", " linked to a file on disk rather than saved inside the board, and could not be imported."],
  ["scale", "", "", ""],
  ["truncatedNotes", "text", "texts", " too long for a note and shortened."],
  ["anglesReplacedNotes", "note", "notes", " written with ‹ and › in place of < and >, which Tobrel cannot store in a note."],
  ["unsupportedImagesSkipped", "image", "images", " in a format Tobrel cannot store, and left out."],
  ["grayscaleShownInColor", "image", "images", " grey in PureRef only; Tobrel shows the original colours."],
  ["drawingsSkipped", "drawing", "drawings", " left out, because Tobrel has no drawings yet."],
  ["commentsSkipped", "comment", "comments", " left out."],
];

export function reportSentences(report: ImportReport): string[] {
  const out: string[] = [];
  for (const [field, one, many, rest] of SENTENCES) {
    if (field === "scale") {
      if (report.scale < 1) {
        const percent = report.scale < 0.01 ? "<1" : String(Math.floor(report.scale * 100));
        out.push(`The board was larger than a Tobrel board can be, so it was scaled to ${percent}% of its size to fit.`);
      }
      continue;
    }
    const n = report[field];
    if (n > 0) out.push(`${n} ${n === 1 ? `${one} was` : `${many} were`}${rest}`);
  }
  return out;
}

export function successMessage(result: Pick<PureRefImportResult, "imageCount" | "noteCount" | "report">): string {
  const counts = [result.imageCount > 0 ? plural(result.imageCount, "image") : null, result.noteCount > 0 ? plural(result.noteCount, "note") : null].filter(
    Boolean,
  );
  return [`${counts.join(" and ")}.`, ...reportSentences(result.report)].join(" ");
}

// Shared by every user of the import: whether one runs, and whether a pick is open.
export const pureRefImportState = createStore<{ isImporting: boolean; isPicking: boolean }>(() => ({ isImporting: false, isPicking: false }));

const ownMessage = (e: unknown) => e instanceof PureRefParseError || e instanceof PureRefImportRefusedError;

export function createImportFlow(env: ImportFlowEnv) {
  async function importFile(bytes: Uint8Array, fileName: string): Promise<boolean> {
    const state = pureRefImportState;
    if (state.getState().isImporting) {
      env.toasts.error(IMPORT_FAILED_TITLE, STILL_IMPORTING);
      return false;
    }
    state.setState({ isImporting: true });
    const title = `Importing “${boardNameFor(fileName)}”`;
    let toast: string | null = null;
    try {
      toast = env.toasts.loading(null, title);
      const result = await importPureRefBoard(bytes, fileName, {
        ...env.deps(),
        onProgress: (saved, total) => {
          toast = env.toasts.loading(toast, title, `${saved} of ${total} images`);
        },
      });
      await env.reloadBoardList("usePureRefImport");
      try {
        await env.openBoard(result.board.id);
      } catch (e) {
        log.error("[usePureRefImport] imported board could not be opened", e);
      }
      env.toasts.success(`Imported “${result.board.name}”`, successMessage(result));
      return true;
    } catch (e) {
      if (ownMessage(e)) env.toasts.error(IMPORT_FAILED_TITLE, (e as Error).message);
      else {
        log.error("[usePureRefImport] import failed", e);
        env.toasts.error(IMPORT_FAILED_TITLE, NOT_KEPT);
      }
      return false;
    } finally {
      if (toast) env.toasts.dismiss(toast);
      state.setState({ isImporting: false });
    }
  }

  async function importPath(path: string, name?: string | null): Promise<boolean> {
    let bytes: Uint8Array;
    try {
      bytes = await env.readFile(path);
    } catch (e) {
      log.warn("A PureRef file could not be read", e);
      env.toasts.error(IMPORT_FAILED_TITLE, FILE_UNREADABLE);
      return false;
    }
    return importFile(bytes, name || path);
  }

  async function chooseFileAndImport(closeDialog: () => void): Promise<boolean> {
    const state = pureRefImportState.getState();
    if (state.isPicking || state.isImporting) return false;
    pureRefImportState.setState({ isPicking: true });
    let path: string | null;
    try {
      path = await env.pickFile();
    } catch (e) {
      log.warn("The PureRef file pick failed", e);
      env.toasts.error(IMPORT_FAILED_TITLE, FILE_UNREADABLE);
      return false;
    } finally {
      pureRefImportState.setState({ isPicking: false });
    }
    if (!path) return false;
    closeDialog();
    return importPath(path);
  }

  return { importFile, importPath, chooseFileAndImport };
}
