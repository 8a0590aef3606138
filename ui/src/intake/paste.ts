// The document paste: images on the clipboard, an image that pasted HTML points to, the system
// clipboard's pixels, and last plain text as an element. Pasted content is outside input: SVGs
// are sanitised, addresses checked, and redirects refused.
import type { StoreApi } from "zustand";
import { canEdit, type BoardStore } from "../board/boardStore";
import { ElementValidationError } from "../board/schema";
import { createLogger } from "../platform/logger";
import { DesktopClipboardAdapter, type ClipboardImage } from "../platform/adapters/clipboard";
import { invoke } from "../platform/bridge";
import { checkImageAddress } from "./address";
import { ImportBatchReport } from "./batchReport";
import { batchFit, invalidTypeText, splitByExtension, VIEW_ONLY_MESSAGE, VIEW_ONLY_TITLE } from "./intake";
import { baseName, sniffImageType, typeForName, type IntakeFile } from "./files";
import { outsideReadFailure, type IntakeToasts } from "./reports";
import { rgbaToPng } from "../platform/rgbaToPng";
import { sanitizeSvgFile, SvgTooLargeToSanitizeError } from "../board/svg";
import type { ImageUploadService } from "./upload";
import { isOverlayTarget } from "../editing/shortcuts";
import { PASTE_FAILED_TITLE, pasteSystemPicture, pictureAim } from "../editing/clipboard/systemPicture";

const log = createLogger("PastePipeline");
const UPLOAD_FAILED = "Failed to paste image from clipboard. Please try again.";

export interface CopiedFilesEnv {
  board: StoreApi<BoardStore>;
  uploads: Pick<ImageUploadService, "uploadImage">;
  toasts: IntakeToasts;
  // The addresses of a file list another program copied (a file manager's copy).
  readFileUris: () => Promise<string[]>;
  // The back end's guarded reader of a file named on the clipboard (an SVG comes sanitised).
  readOutsideImage: (path: string) => Promise<Uint8Array>;
}

export interface PasteEnv extends CopiedFilesEnv {
  readClipboardImage: () => Promise<ClipboardImage | null>;
  // Makes an element of pasted text at a point (the editor's text paste).
  elementFromText: ((text: string, x: number, y: number) => Promise<void> | void) | null;
  fetch: typeof fetch;
  rgbaToPng: typeof rgbaToPng;
}

export interface PasteSource {
  items: { kind: string; type: string; getAsFile(): File | null }[];
  types?: readonly string[];
  getData(type: string): string;
}

const isTextTarget = (t: EventTarget | null) => {
  const el = t as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
};

function svgPasteMessage(e: unknown): string {
  return e instanceof SvgTooLargeToSanitizeError ? e.message : "This SVG could not be sanitized safely and was not pasted.";
}

function decodeDataImage(src: string): IntakeFile | null {
  const m = /^data:(image\/[a-z0-9.+-]+);base64,(.*)$/is.exec(src);
  if (!m) return null;
  const raw = atob(m[2].replace(/\s+/g, ""));
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  const type = m[1].toLowerCase();
  return { name: `pasted.${type.split("/")[1].split("+")[0]}`, type, bytes };
}

// The `src` of the first image of pasted HTML; null when the HTML does not parse as a document.
export function firstImageSource(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (doc.querySelector("parsererror")) return null;
  return doc.querySelector("img")?.getAttribute("src") ?? null;
}

const desktopClipboard = new DesktopClipboardAdapter();
// The shell's reading of a copied file list and the back end's reader of the files it names.
export const DESKTOP_COPIED_FILES: Pick<CopiedFilesEnv, "readFileUris" | "readOutsideImage"> = {
  readFileUris: () => desktopClipboard.readFileUris(),
  readOutsideImage: async (filePath) => new Uint8Array(await invoke("read_external_image", { filePath })),
};

// The local paths of a copied file list: "file://" addresses, percent-decoded (bytes that are not
// UTF-8 read as U+FFFD, as the back end reads them).
export function copiedPaths(uris: readonly string[]): string[] {
  const out: string[] = [];
  for (const uri of uris) {
    const t = uri.trim();
    if (!t.startsWith("file://")) continue;
    const rest = t.slice(7);
    const bytes: number[] = [];
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] === "%" && /^[0-9a-fA-F]{2}$/.test(rest.slice(i + 1, i + 3))) {
        bytes.push(parseInt(rest.slice(i + 1, i + 3), 16));
        i += 2;
      } else {
        bytes.push(...new TextEncoder().encode(rest[i]));
      }
    }
    const path = new TextDecoder().decode(new Uint8Array(bytes));
    if (path.startsWith("/")) out.push(path);
  }
  return out;
}

// Files another program copied, pasted as pictures: read through the back end's guarded reader,
// each finding room of its own around the pointer (or the view's centre), several as one batch.
// Files that are no picture by name are refused as a drop refuses them; a file that cannot be taken
// says why. Answers false when the clipboard holds no local files.
export async function pasteCopiedFiles(env: CopiedFilesEnv): Promise<boolean> {
  const paths = copiedPaths(await env.readFileUris());
  if (paths.length === 0) return false;
  // The back end reads only files named as pictures, so a name without a picture's extension is
  // refused here, by name, as a drop would refuse it.
  const { images, skipped } = splitByExtension(
    paths.map((path) => ({ path })),
    false,
  );
  if (images.length === 0) {
    env.toasts.show("warning", "Invalid File Type", invalidTypeText("Pasted", skipped));
    return true;
  }
  const fit = batchFit(env.board);
  const single = images.length === 1 && skipped.length === 0;
  const report = new ImportBatchReport(images.length, env.toasts);
  const aim = pictureAim(env.board.getState());
  let added = 0;
  for (const { path } of images) {
    const name = baseName(path);
    let bytes: Uint8Array;
    try {
      bytes = await env.readOutsideImage(path);
    } catch (e) {
      log.warn("A copied file was not read", e);
      report.reporter(outsideReadFailure(e, name));
      report.failure();
      continue;
    }
    const file: IntakeFile = { name, fileName: name, type: sniffImageType(bytes) ?? typeForName(name), bytes };
    try {
      await env.uploads.uploadImage(file, aim.x, aim.y, report.reporter, undefined, true);
      report.success();
      added++;
    } catch (e) {
      log.warn("A copied file was not added", e);
      report.failure();
    }
  }
  // One picture pasted says nothing more when it is added; a refusal names its cause.
  if (single && added === 1) report.dismiss();
  else report.finish({ extensions: skipped });
  fit(added);
  return true;
}

export class PastePipeline {
  constructor(private readonly env: PasteEnv) {}

  // Installs the handler on the document; answers its removal.
  mount(target: Document = document): () => void {
    const handler = (e: Event) => void this.handle(e as ClipboardEvent);
    target.addEventListener("paste", handler);
    return () => target.removeEventListener("paste", handler);
  }

  private at() {
    const { panX, panY } = this.env.board.getState().viewport;
    return { x: panX, y: panY };
  }

  // Where a pasted image aims: the pointer while it is over the canvas, else the view's centre; the
  // upload finds room there and shows it.
  private imageAt() {
    return pictureAim(this.env.board.getState());
  }

  private readOnly(event: { preventDefault(): void }): boolean {
    if (canEdit(this.env.board.getState())) return false;
    event.preventDefault();
    this.env.toasts.show("warning", VIEW_ONLY_TITLE, VIEW_ONLY_MESSAGE);
    return true;
  }

  async handle(event: {
    clipboardData: PasteSource | DataTransfer | null;
    target: EventTarget | null;
    defaultPrevented: boolean;
    preventDefault(): void;
  }): Promise<void> {
    // A paste while a dialog or menu has the keys belongs to it, never to the board behind.
    if (event.defaultPrevented || !this.env.board.getState().currentBoard || isOverlayTarget(event.target)) return;
    const data = event.clipboardData as PasteSource | null;
    const { toasts } = this.env;
    // The event's clipboard data reads empty once the handler has awaited anything.
    const text = data?.getData("text/plain") ?? "";

    // 1. Image items. The default is prevented before anything is awaited, while it still counts.
    const files = data
      ? Array.from(data.items)
          .filter((i) => i.kind === "file" && i.type.startsWith("image/"))
          .map((i) => i.getAsFile())
      : [];
    if (files.some(Boolean)) {
      if (this.readOnly(event)) return;
      event.preventDefault();
      const images: IntakeFile[] = [];
      for (const f of files) {
        if (!f) continue;
        const file: IntakeFile = { name: f.name || "pasted", type: f.type, bytes: new Uint8Array(await f.arrayBuffer()) };
        if (file.type !== "image/svg+xml") {
          images.push(file);
          continue;
        }
        try {
          images.push({ ...file, bytes: sanitizeSvgFile(file.bytes) });
        } catch (e) {
          toasts.show("error", PASTE_FAILED_TITLE, svgPasteMessage(e));
        }
      }
      const report = images.length >= 2 ? new ImportBatchReport(images.length, toasts) : null;
      for (let i = 0; i < images.length; i++) {
        const at = this.imageAt();
        try {
          await this.env.uploads.uploadImage(images[i], at.x, at.y, undefined, undefined, true);
          report?.success();
        } catch {
          toasts.show("error", PASTE_FAILED_TITLE, UPLOAD_FAILED);
          report?.failure();
        }
      }
      report?.dismiss();
      return;
    }

    // 2. An image referenced by pasted HTML.
    const html = data?.getData("text/html") ?? "";
    if (html) {
      const src = firstImageSource(html);
      if (src && src.startsWith("data:image")) {
        const file = decodeDataImage(src);
        if (file) {
          if (this.readOnly(event)) return;
          event.preventDefault();
          await this.upload(file, PASTE_FAILED_TITLE, UPLOAD_FAILED);
          return;
        }
      } else if (src && /^https?:\/\//i.test(src)) {
        if (this.readOnly(event)) return;
        event.preventDefault();
        const verdict = checkImageAddress(src);
        if (!verdict.ok) {
          let origin = src;
          try {
            origin = new URL(src).origin;
          } catch {
            /* the reason says enough */
          }
          log.warn("Refused a pasted image address", { origin, reason: verdict.code });
          toasts.show("error", "Invalid URL", "The image URL is not allowed. Only HTTPS URLs from public servers are supported.");
          return;
        }
        try {
          const reply = await this.env.fetch(verdict.url.href, { mode: "cors", redirect: "error", credentials: "omit" });
          if (!reply.ok) throw new Error(`status ${reply.status}`);
          const type = (reply.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase() || "image/png";
          const bytes = new Uint8Array(await reply.arrayBuffer());
          const file: IntakeFile = { name: "pasted", type, bytes: type === "image/svg+xml" ? sanitizeSvgFile(bytes) : bytes };
          const at = this.imageAt();
          await this.env.uploads.uploadImage(file, at.x, at.y, undefined, undefined, true);
        } catch (e) {
          log.warn("A pasted image address could not be fetched", e);
          toasts.show("error", PASTE_FAILED_TITLE, "Failed to fetch image from URL. Please try again.");
        }
        return;
      }
    }

    // 3. Files another program copied (a file manager's copy), unless the paste is aimed at a field.
    // The page sees their list's type but not the addresses, which the shell reads.
    if (data && Array.from(data.types ?? []).includes("text/uri-list") && !isTextTarget(event.target)) {
      if (this.readOnly(event)) return;
      event.preventDefault();
      if (await pasteCopiedFiles(this.env)) return;
    }

    // 4. The system clipboard's pixels.
    try {
      const outcome = await pasteSystemPicture(
        {
          read: () => this.env.readClipboardImage(),
          toPng: this.env.rgbaToPng,
          upload: (file, at) => this.env.uploads.uploadImage(file, at.x, at.y, undefined, undefined, true),
          error: (title, message) => toasts.show("error", title, message),
        },
        () => this.env.board.getState(),
        () => {
          if (this.readOnly(event)) return false;
          event.preventDefault();
          return true;
        },
      );
      if (outcome === "refused") event.preventDefault();
      if (outcome !== "none") return;
    } catch (e) {
      log.debug("The clipboard image could not be pasted", e);
      return;
    }

    // 5. Plain text as an element, unless it is aimed at a field.
    if (text.trim().length === 0 || isTextTarget(event.target) || !this.env.elementFromText) return;
    if (this.readOnly(event)) return;
    event.preventDefault();
    const at = this.at();
    try {
      await this.env.elementFromText(text.trim(), at.x, at.y);
    } catch (e) {
      toasts.show(
        "error",
        PASTE_FAILED_TITLE,
        e instanceof ElementValidationError
          ? "This content is not something the board can store, so it was not added."
          : "Failed to paste text from clipboard. Please try again.",
      );
    }
  }

  private async upload(file: IntakeFile, title: string, message: string) {
    const at = this.imageAt();
    try {
      await this.env.uploads.uploadImage(file, at.x, at.y, undefined, undefined, true);
    } catch {
      this.env.toasts.show("error", title, message);
    }
  }
}
