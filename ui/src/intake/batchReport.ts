// One batch of images from a drop, a paste or a file choice: progress while it runs, then one
// result toast that says what was added, what failed and why, and what was skipped.
import { plural } from "./files";
import { INTAKE_TOASTS, type FailureReport, type IntakeToasts } from "./reports";

export const RESULT_TOAST_MS = 5000;
// The title of a batch that added some of its images: not a plain success.
export const PARTLY_IMPORTED = "Import Incomplete";
const NAMED_FAILURES = 3;

export interface SkipCounts {
  extensions?: readonly string[]; // one entry per skipped file
  fromBrowser?: number;
  asLinks?: number;
}

export function skipSentences(skips: SkipCounts): string[] {
  const out: string[] = [];
  const ext = skips.extensions ?? [];
  if (ext.length > 0) out.push(`${ext.length} skipped (${[...new Set(ext)].join(", ")}).`);
  if (skips.fromBrowser) out.push(`${skips.fromBrowser} skipped (dragged from a browser).`);
  if (skips.asLinks) out.push(`${skips.asLinks} skipped (dropped as a link, not a file).`);
  return out;
}

export interface BatchResult {
  type: "success" | "warning" | "error";
  title: string;
  message: string;
}

// The result toast of a finished batch, or null when there is nothing to say.
export function batchResult(total: number, succeeded: number, failed: number, reasons: FailureReport[], skips: SkipCounts = {}): BatchResult | null {
  const skipText = skipSentences(skips);
  const withSkips = (s: string) => (skipText.length ? `${s} ${skipText.join(" ")}` : s);
  if (total === 0) return skipText.length ? { type: "warning", title: "Nothing Imported", message: skipText.join(" ") } : null;
  const summaries = [...new Set(reasons.map((r) => r.summary))];
  // A few failures name their files after their cause; more would not fit a toast.
  const named = failed <= NAMED_FAILURES;
  const withFiles = (summary: string) => {
    const files = named ? [...new Set(reasons.filter((r) => r.summary === summary && r.file).map((r) => r.file))] : [];
    return files.length ? `${summary} (${files.join(", ")})` : summary;
  };
  const summaryPart = () => {
    if (reasons.length === 0) return "";
    const counted = reasons.length < failed ? ` (${reasons.length} of ${failed})` : "";
    return `: ${summaries.map(withFiles).join("; ")}${counted}`;
  };
  if (failed > 0 && succeeded === 0) {
    if (failed === 1 && reasons.length === 1) return { type: "error", title: reasons[0].title, message: withSkips(reasons[0].message) };
    const message =
      reasons.length === 0
        ? `Failed to upload ${failed} ${plural(failed)}. Please try again.`
        : `Failed to upload ${failed} ${plural(failed)}${summaryPart()}.`;
    return { type: "error", title: "Upload Failed", message: withSkips(message) };
  }
  if (failed > 0) {
    return {
      type: "warning",
      title: PARTLY_IMPORTED,
      message: withSkips(`${succeeded} of ${total} images imported successfully. ${failed} failed${summaryPart()}.`),
    };
  }
  return { type: "success", title: "Import Complete", message: withSkips(`${succeeded} ${plural(succeeded)} imported successfully.`) };
}

export class ImportBatchReport {
  private done = 0;
  private succeeded = 0;
  private failed = 0;
  private readonly reasons: FailureReport[] = [];
  private progressId: string | null = null;

  constructor(
    readonly total: number,
    private readonly toasts: IntakeToasts = INTAKE_TOASTS,
  ) {
    if (total >= 2) this.progressId = toasts.progress(null, 0, total);
  }

  // The reporter a single upload hands its failure to.
  readonly reporter = (report: FailureReport) => {
    this.reasons.push(report);
  };

  success(): void {
    this.succeeded++;
    this.step();
  }

  failure(count = 1): void {
    this.failed += count;
    this.step(count);
  }

  get counts() {
    return { total: this.total, succeeded: this.succeeded, failed: this.failed };
  }

  private step(by = 1) {
    this.done += by;
    if (this.progressId) this.toasts.progress(this.progressId, Math.min(this.done, this.total), this.total);
  }

  // Ends the progress toast without a result.
  dismiss(): void {
    if (this.progressId) this.toasts.dismiss(this.progressId);
    this.progressId = null;
  }

  finish(skips: SkipCounts = {}): BatchResult | null {
    this.dismiss();
    const result = batchResult(this.total, this.succeeded, this.failed, this.reasons, skips);
    if (result) this.toasts.show(result.type, result.title, result.message, RESULT_TOAST_MS);
    return result;
  }
}
