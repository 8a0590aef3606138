// Failures of one image as the user reads them (title and message) and as a batch sums them up
// (summary), and the toasts intake shows, behind one small seam the tests record.
import { toast as sonner } from "sonner";
import { createElement } from "react";
import { ToastService, type ToastType } from "../platform/toasts";
import { ALLOWED_TYPES, formatBytes, MAX_IMAGE_BYTES } from "./files";

export interface FailureReport {
  title: string;
  message: string;
  summary: string;
  // The name of the file the user added, when there was one (a batch's result names a few).
  file?: string;
}
export type FailureReporter = (report: FailureReport) => void;

export class InvalidMimeTypeError extends Error {
  constructor(readonly type: string) {
    super(`Invalid file type "${type}". Allowed types: ${ALLOWED_TYPES.join(", ")}`);
    this.name = "InvalidMimeTypeError";
  }
}

export class FileTooLargeError extends Error {
  constructor(
    readonly size: number,
    readonly max = MAX_IMAGE_BYTES,
  ) {
    super(`File size (${formatBytes(size)}) exceeds maximum allowed size (${formatBytes(max)})`);
    this.name = "FileTooLargeError";
  }
}

export class ImageTooLargeToOpenError extends Error {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    super(`This image is too large to open (${width}×${height} pixels). Try a smaller copy.`);
    this.name = "ImageTooLargeToOpenError";
  }
}

// The back end's refusal of an image too large to decode, as its own error; others pass through.
export function imageStoreError(error: unknown): unknown {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const m = /^This image is too large to open \((\d+)×(\d+) pixels\)/.exec(text);
  return m ? new ImageTooLargeToOpenError(Number(m[1]), Number(m[2])) : error;
}

const quoted = (file: string | undefined, otherwise: string) => (file ? `"${file}"` : otherwise);

// Why one image was not stored, in words, from the back end's (or the page's) refusal: trying again
// helps none of a damaged file, a file that is no picture, or a full disk, so each says its cause.
export function uploadFailure(error: unknown, file?: string): FailureReport {
  const e = imageStoreError(error);
  const named = file ? { file } : {};
  if (e instanceof ImageTooLargeToOpenError) return { title: "Upload Failed", message: e.message, summary: "too large to open", ...named };
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  if (/No space left on device|os error 28\b|Disk quota exceeded|os error 122\b/.test(text)) {
    return {
      title: "Disk Full",
      message: `There is no space left on the disk, so ${quoted(file, "the picture")} was not saved. Free some space, then add it again.`,
      summary: "no space left on the disk",
      ...named,
    };
  }
  if (/Read-only file system|os error 30\b|Permission denied|os error 13\b/.test(text)) {
    return {
      title: "Upload Failed",
      message: `The data folder cannot be written to, so ${quoted(file, "the picture")} was not saved.`,
      summary: "the data folder cannot be written to",
      ...named,
    };
  }
  if (/^(Failed to detect image format|image bytes must not be empty|File content is not|File has no extension|Unsupported file extension)/.test(text)) {
    return {
      title: "Not a Picture",
      message: `${quoted(file, "This file")} is not a picture the board can show (PNG, JPEG, GIF, WebP, BMP or SVG), so it was not added.`,
      summary: "not a picture",
      ...named,
    };
  }
  if (/^(Failed to load image|Failed to resize image|Failed to generate thumbnail|SVG data is not valid UTF-8|XML parse error)/.test(text)) {
    return {
      title: "Damaged Picture",
      message: `${quoted(file, "The picture")} could not be opened: it is damaged or incomplete.`,
      summary: "damaged or incomplete",
      ...named,
    };
  }
  return { title: "Upload Failed", message: "Failed to upload image. Please try again.", summary: "the upload failed", ...named };
}

// A copied file the back end's reader of outside files refused, by its refusal.
export function outsideReadFailure(error: unknown, file: string): FailureReport {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  if (text.startsWith("File exceeds the maximum allowed size")) {
    const max = formatBytes(MAX_IMAGE_BYTES);
    return {
      title: "File Too Large",
      message: `"${file}" is over the ${max} limit for pictures, so it was not added.`,
      summary: `over the ${max} size limit`,
      file,
    };
  }
  if (text.startsWith("Failed to read image file")) return readFailure(file);
  return uploadFailure(error, file);
}

// A chosen or dropped file that could not even be read from its folder.
export function readFailure(file: string): FailureReport {
  return { title: "Couldn't Read File", message: `"${file}" could not be read from its folder, so it was not added.`, summary: "could not be read", file };
}

export interface IntakeToasts {
  show(type: ToastType, title: string, message?: string, duration?: number): void;
  // A progress toast left open until dismissed; update answers the same id.
  progress(id: string | null, done: number, total: number): string;
  dismiss(id: string): void;
}

function ProgressBody({ done, total }: { done: number; total: number }) {
  const percent = total > 0 ? Math.round((done / total) * 100) : 0;
  return createElement(
    "div",
    { className: "flex w-full flex-col gap-1" },
    createElement(
      "div",
      { className: "h-1.5 w-full overflow-hidden rounded bg-surface-secondary" },
      createElement("div", {
        className: "h-full bg-primary",
        style: { width: `${percent}%` },
        role: "progressbar",
        "aria-valuenow": percent,
        "aria-valuemin": 0,
        "aria-valuemax": 100,
      }),
    ),
    createElement("span", null, `${done} of ${total} ${total === 1 ? "image" : "images"}`),
  );
}

export const INTAKE_TOASTS: IntakeToasts = {
  show: (type, title, message, duration) => void ToastService.notify({ type, title, message, duration }),
  progress(id, done, total) {
    const next = id ?? `upload-${Date.now()}-${Math.random().toString(16).slice(2)}`;
    sonner.loading("Upload in progress", { id: next, description: createElement(ProgressBody, { done, total }), duration: Infinity });
    return next;
  },
  dismiss: (id) => void sonner.dismiss(id),
};
