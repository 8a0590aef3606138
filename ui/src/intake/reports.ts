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
    createElement("div", { className: "h-1.5 w-full overflow-hidden rounded bg-surface-secondary" },
      createElement("div", { className: "h-full bg-primary", style: { width: `${percent}%` }, role: "progressbar", "aria-valuenow": percent, "aria-valuemin": 0, "aria-valuemax": 100 })),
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
