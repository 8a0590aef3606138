// The ways images reach a board besides the editor's own clipboard: dropped files, chosen files
// and the image picker's files, each checked, placed and counted in one batch report.
import type { StoreApi } from "zustand";
import { boardStore, canEdit, type BoardStore } from "../board/boardStore";
import type { Editor } from "../board/editor";
import { settingsStore, type SettingsState } from "../frame/stores/settingsStore";
import { clamp, screenToCanvas, type Rect } from "../frame/kit/canvasCoords";
import { invokePlugin } from "../platform/bridge";
import { DesktopFileAdapter } from "../platform/adapters/file";
import { createLogger } from "../platform/logger";
import { ImportBatchReport, type SkipCounts } from "./batchReport";
import { baseName, dropKind, isImageName, nameGivesNoType, skippedExtension, sniffImageType, testedName, typeForName, type IntakeFile } from "./files";
import { INTAKE_TOASTS, readFailure, uploadFailure, type FailureReport, type IntakeToasts } from "./reports";
import { BatchWrites, intakeIsMovingTheView, type BatchPlacement, type ImageUploadService } from "./upload";
import { intakeFigures } from "./bench";

const log = createLogger("ContentIntake");

export const VIEW_ONLY_TITLE = "View-Only Board";
export const VIEW_ONLY_MESSAGE = "You have view-only access to this shared board, so the selected images were not added. Ask the board owner for edit access.";
const TYPES_TEXT = "Only image files are supported (.jpg, .jpeg, .png, .gif, .bmp, .webp, .svg). ";

export interface ChosenPath {
  path: string;
  name?: string | null;
}
export type PositionFor = (index: number) => { x: number; y: number } | null | undefined;

export interface DropInput {
  paths: string[];
  names?: (string | null | undefined)[];
  position?: { x: number; y: number } | null;
}

export interface IntakeEnv {
  board: StoreApi<BoardStore>;
  settings: StoreApi<SettingsState>;
  uploads: Pick<ImageUploadService, "uploadImage">;
  toasts: IntakeToasts;
  readFile: (path: string) => Promise<Uint8Array>;
  // Where the canvas is in the window's CSS pixels, and how many physical pixels one CSS pixel is.
  canvasRect: () => Rect;
  pixelRatio: () => number;
  // The board import of the other application's files, when it is built in.
  importBoardFiles: ((paths: ChosenPath[]) => Promise<void>) | null;
}

function windowRect(): Rect {
  const el = document.querySelector('[data-testid="canvas-slot"]');
  if (el) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return { x: r.left, y: r.top, width: r.width, height: r.height };
  }
  return { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight };
}

// Dropped ".pur" files go to the editor's board import, after the drop's images.
export function defaultIntakeEnv(editor: Editor, uploads: Pick<ImageUploadService, "uploadImage">, overrides: Partial<IntakeEnv> = {}): IntakeEnv {
  const files = new DesktopFileAdapter();
  return {
    board: boardStore,
    settings: settingsStore,
    uploads,
    toasts: INTAKE_TOASTS,
    readFile: (p) => files.readFile(p),
    canvasRect: windowRect,
    pixelRatio: () => window.devicePixelRatio || 1,
    importBoardFiles: (paths) => editor.importBoardFiles(paths),
    ...overrides,
  };
}

// A file whose name gives no type and whose content is no picture either.
class NotAPictureError extends Error {}

// Reads and types one chosen or dropped file: by its extension, or by its content when the name
// gives none (no extension, or a name that was not valid UTF-8). The upload sanitises an SVG and
// reports a refusal.
async function readImage(env: IntakeEnv, entry: ChosenPath): Promise<IntakeFile> {
  const name = testedName(entry.path, entry.name);
  const fileName = baseName(name);
  let bytes: Uint8Array;
  try {
    bytes = await env.readFile(entry.path);
  } catch (e) {
    throw new ReadFailedError(readFailure(fileName), e);
  }
  if (!nameGivesNoType(name)) return { name: fileName, fileName, type: typeForName(name), bytes };
  const type = sniffImageType(bytes);
  if (!type) throw new ReadFailedError(uploadFailure(new NotAPictureError("File content is not a supported image format"), fileName));
  return { name: fileName, fileName, type, bytes };
}

class ReadFailedError extends Error {
  constructor(
    readonly report: FailureReport,
    readonly cause?: unknown,
  ) {
    super(report.message);
  }
}

// A file that could not be read counts as failed, with its reason when it has one.
function readFailed(report: ImportBatchReport, e: unknown) {
  if (e instanceof ReadFailedError) report.reporter(e.report);
  report.failure();
}

// Files are read two ahead of the uploads, so the next files' reads overlap the back end's saves
// of the current ones.
const READ_AHEAD = 2;
function readAhead<T>(count: number, read: (i: number) => Promise<T>): (i: number) => Promise<T> {
  const started = new Map<number, Promise<T>>();
  const start = (i: number) => {
    if (i >= count || started.has(i)) return;
    const p = read(i);
    p.catch(() => undefined); // a read ahead that is never awaited must not report as unhandled
    started.set(i, p);
  };
  return (i) => {
    for (let k = 0; k <= READ_AHEAD; k++) start(i + k);
    const p = started.get(i)!;
    started.delete(i);
    return p;
  };
}

// Four images are stored at once (the back end saves on its pool, so a batch is not held to one
// save at a time); each takes its placement slot when started, so images are placed in the user's
// order and stack that way, and those ready together are placed in one go (one render). A save
// frees its turn as soon as it ends: its placement waits for the batch's next flush, and the next
// save need not wait for that.
const UPLOADS_AT_ONCE = 4;
function orderedUploads() {
  const writes = new BatchWrites();
  const saving = new Set<Promise<void>>();
  const uploads: Promise<void>[] = [];
  return {
    // `upload` handles its own failure: the promise it returns never rejects.
    async start(upload: (batch: BatchPlacement) => Promise<void>): Promise<void> {
      while (saving.size >= UPLOADS_AT_ONCE) await Promise.race(saving);
      let saved!: () => void;
      const turn = new Promise<void>((resolve) => (saved = resolve));
      saving.add(turn);
      void turn.then(() => saving.delete(turn));
      uploads.push(upload({ writes, slot: writes.reserve(), saved }).finally(saved));
    },
    settled(): Promise<void[]> {
      writes.close();
      return Promise.all(uploads);
    },
  };
}

function viewOnly(env: IntakeEnv): boolean {
  if (canEdit(env.board.getState())) return false;
  env.toasts.show("warning", VIEW_ONLY_TITLE, VIEW_ONLY_MESSAGE);
  return true;
}

// The view is fitted to what a batch added to an empty board, unless the user moved the view
// meanwhile; the intake's own moves to show each placed image are not the user's.
export function batchFit(board: StoreApi<BoardStore>): (added: number) => void {
  const before = board.getState();
  const count = before.elements.length;
  const boardId = before.currentBoard?.id;
  let moved = false;
  const stop = board.subscribe((s, prev) => {
    const a = s.viewport;
    const b = prev.viewport;
    if (!intakeIsMovingTheView() && (a.zoom !== b.zoom || a.panX !== b.panX || a.panY !== b.panY)) moved = true;
  });
  return (added) => {
    stop();
    const s = board.getState();
    if (moved || count !== 0 || added < 2 || s.currentBoard?.id !== boardId || s.elements.length === 0) return;
    s.resetViewport();
  };
}

// With `byContent`, a name that gives no type is taken for its content to decide.
export function splitByExtension(entries: ChosenPath[], byContent = true) {
  const images: ChosenPath[] = [];
  const skipped: string[] = [];
  for (const e of entries) {
    const name = testedName(e.path, e.name);
    if (isImageName(name) || (byContent && nameGivesNoType(name))) images.push(e);
    else skipped.push(skippedExtension(name));
  }
  return { images, skipped };
}

export const invalidTypeText = (verb: "Dropped" | "Selected" | "Pasted", skipped: string[]) => `${TYPES_TEXT}${verb}: ${[...new Set(skipped)].join(", ")}`;

export interface ChosenOptions {
  // The toolbar's input: refused files are only counted as skipped in the result.
  announceRefused?: boolean;
  // The positions are centres to find room at (see the upload service), not top-left corners.
  room?: boolean;
}

// Chosen files (the open dialog, a column's picker, the toolbar's input) onto the open board.
export async function uploadImageFiles(
  env: IntakeEnv,
  entries: (string | ChosenPath)[],
  positionFor: PositionFor,
  options: ChosenOptions = {},
): Promise<number> {
  if (viewOnly(env)) return 0;
  const list = entries.map((e) => (typeof e === "string" ? { path: e } : e));
  const { images, skipped } = splitByExtension(list);
  const announce = options.announceRefused !== false;
  if (images.length === 0 && announce) {
    if (skipped.length) env.toasts.show("warning", "Invalid File Type", invalidTypeText("Selected", skipped));
    return 0;
  }
  const fit = batchFit(env.board);
  const report = new ImportBatchReport(images.length, env.toasts);
  let added = 0;
  const uploads = orderedUploads();
  const next = readAhead(images.length, (i) => readImage(env, images[i]));
  for (let i = 0; i < images.length; i++) {
    const at = positionFor(i);
    if (!at) {
      report.failure(images.length - i);
      break;
    }
    const failed = (e: unknown) => {
      log.warn("A chosen image was not added", e);
      report.failure();
    };
    let file: IntakeFile;
    try {
      file = await next(i);
    } catch (e) {
      log.warn("A chosen file was not read", e);
      readFailed(report, e);
      continue;
    }
    await uploads.start((batch) =>
      env.uploads.uploadImage(file, at.x, at.y, report.reporter, batch, options.room === true).then(() => {
        report.success();
        added++;
      }, failed),
    );
  }
  await uploads.settled();
  report.finish(announce ? {} : { extensions: skipped });
  fit(added);
  return added;
}

// The image tool's chosen files, already in the page: read, stored and placed like chosen paths
// (reads ahead, several saves at once, placements gathered per frame), each at the point `at`
// answers when its upload starts, in the user's order. Answers how many were added.
export async function uploadPageFiles(
  env: IntakeEnv,
  files: readonly File[],
  at: () => { x: number; y: number },
  report: ImportBatchReport,
  onFailure: () => void,
  // The points are centres to find room at (see the upload service), not top-left corners.
  room = false,
): Promise<number> {
  let added = 0;
  const uploads = orderedUploads();
  const next = readAhead(files.length, async (i): Promise<IntakeFile> => {
    const name = files[i].name;
    const bytes = new Uint8Array(await files[i].arrayBuffer());
    if (!nameGivesNoType(name)) return { name, fileName: name, type: typeForName(name), bytes };
    const type = sniffImageType(bytes);
    if (!type) throw new ReadFailedError(uploadFailure(new NotAPictureError("File content is not a supported image format"), name || undefined));
    return { name, fileName: name || undefined, type, bytes };
  });
  for (let i = 0; i < files.length; i++) {
    const point = at();
    const failed = (e: unknown) => {
      log.warn(`Failed to upload image ${i + 1}`, e);
      report.failure();
      onFailure();
    };
    let file: IntakeFile;
    try {
      file = await next(i);
    } catch (e) {
      log.warn(`Image ${i + 1} was not read`, e);
      readFailed(report, e);
      onFailure();
      continue;
    }
    await uploads.start((batch) =>
      env.uploads.uploadImage(file, point.x, point.y, report.reporter, batch, room).then((element) => {
        report.success();
        if (element) added++;
      }, failed),
    );
  }
  await uploads.settled();
  return added;
}

let dialogOpen = false;

// The empty-board prompt's native open dialog: every chosen file at the view centre.
export async function chooseImageFiles(env: IntakeEnv, at?: () => { x: number; y: number }): Promise<number> {
  if (dialogOpen) return 0;
  if (viewOnly(env)) return 0;
  dialogOpen = true;
  let chosen: unknown;
  try {
    chosen = await invokePlugin("plugin:dialog|open", {
      options: { multiple: true, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"] }] },
    });
  } finally {
    dialogOpen = false;
  }
  const paths = Array.isArray(chosen) ? chosen.filter((p): p is string => typeof p === "string") : typeof chosen === "string" ? [chosen] : [];
  if (paths.length === 0) return 0;
  // Without a point of their own the files aim for the view's centre and find room around it.
  return uploadImageFiles(
    env,
    paths,
    () => {
      if (at) return at();
      const { panX, panY } = env.board.getState().viewport;
      return { x: panX, y: panY };
    },
    { room: !at },
  );
}

let dropping = false;

// A file drop on the window: images first, one after another around the drop point, then the
// other application's board files.
export async function handleDrop(env: IntakeEnv, drop: DropInput): Promise<void> {
  if (dropping || drop.paths.length === 0) return;
  dropping = true;
  const started = performance.now();
  intakeFigures.dropStartedAt = started;
  try {
    const entries = drop.paths.map((path, i) => ({ path, name: drop.names?.[i] ?? null }));
    const remote = entries.filter((e) => dropKind(e.path) === "remote");
    const links = entries.filter((e) => dropKind(e.path) === "link");
    const local = entries.filter((e) => dropKind(e.path) === "local");
    const boards = local.filter((e) => /\.pur$/i.test(testedName(e.path, e.name)) && env.importBoardFiles);
    const rest = local.filter((e) => !boards.includes(e));
    const { images, skipped } = splitByExtension(rest);
    if (images.length > 0 || remote.length + links.length + skipped.length > 0) {
      // Nothing is stored on a board the user may only view, so nothing is counted either.
      if (viewOnly(env)) return;
    }
    if (images.length === 0) {
      if (remote.length) {
        env.toasts.show(
          "warning",
          "Can't drop from a browser",
          "Images dragged directly from a browser aren't supported. Save the image to your computer first, then drag it in from your file manager or paste it with Ctrl+V.",
        );
      }
      if (links.length) {
        env.toasts.show(
          "warning",
          "Can't read that drop",
          "That arrived as a link to a file rather than as the file itself. Drag the image in from your file manager, or add it with the Add Image button.",
        );
      }
      if (skipped.length) env.toasts.show("warning", "Invalid File Type", invalidTypeText("Dropped", skipped));
    } else {
      await dropImages(env, images, drop.position ?? null, { extensions: skipped, fromBrowser: remote.length, asLinks: links.length });
    }
    for (const b of boards) await importBoard(env, b);
  } finally {
    dropping = false;
    intakeFigures.dropMs += performance.now() - started;
    intakeFigures.dropsFinished++;
  }
}

async function importBoard(env: IntakeEnv, entry: ChosenPath) {
  try {
    await env.importBoardFiles?.([entry]);
  } catch (e) {
    log.error("A dropped board file was not imported", e);
    env.toasts.show("error", "Couldn't import PureRef board", "The board could not be saved, so nothing was kept. Please try again.");
  }
}

// The drop point in board units; the shell reports physical pixels of the window. A drop beside
// the canvas (over the sidebar or the header) aims at the nearest point of the canvas, so what it
// adds is in sight.
export function dropPoint(env: IntakeEnv, position: { x: number; y: number }): { x: number; y: number } {
  const ratio = env.pixelRatio() || 1;
  const rect = env.canvasRect();
  const x = clamp(position.x / ratio, rect.x, rect.x + rect.width);
  const y = clamp(position.y / ratio, rect.y, rect.y + rect.height);
  return screenToCanvas(x, y, rect, env.board.getState().viewport);
}

// Dropped images aim at the drop point (the view's centre without one) and each finds room of its
// own there, side by side, as chosen files do; the view moves to show any that lies outside.
async function dropImages(env: IntakeEnv, images: ChosenPath[], position: { x: number; y: number } | null, skips: SkipCounts) {
  const fit = batchFit(env.board);
  const report = new ImportBatchReport(images.length, env.toasts);
  const centre = position ? dropPoint(env, position) : null;
  let added = 0;
  const next = readAhead(images.length, (i) => readImage(env, images[i]));
  const uploads = orderedUploads();
  const failed = (e: unknown) => {
    log.warn("A dropped image was not added", e);
    report.failure();
  };
  for (let i = 0; i < images.length; i++) {
    let file: IntakeFile;
    try {
      file = await next(i);
    } catch (e) {
      log.warn("A dropped file was not read", e);
      readFailed(report, e);
      continue;
    }
    const { panX, panY } = env.board.getState().viewport;
    const aim = centre ?? { x: panX, y: panY };
    await uploads.start((batch) =>
      env.uploads.uploadImage(file, aim.x, aim.y, report.reporter, batch, true).then(() => {
        report.success();
        added++;
      }, failed),
    );
  }
  await uploads.settled();
  report.finish(skips);
  fit(added);
}
