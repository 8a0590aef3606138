// An export from the dialog's options to a file at the path the user chose: the save dialog, the
// render, the write, and what the user is told.
import { invoke, invokeBytes } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import { publish } from "../../frame/onboarding/eventBus";
import { baseName } from "../files";
import { INTAKE_TOASTS, type IntakeToasts } from "../reports";
import type { ExportedFile, ExportFormat } from "./ExportRenderer";
import { exportFileName } from "./ExportRenderer";

const log = createLogger("ExportBoard");

export type ExportOutcome = "saved" | "cancelled" | "nothing" | "failed";

export function pathHeader(path: string): string {
  const bytes = new TextEncoder().encode(path);
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

// Cancelling the save dialog answers "cancelled" and leaves the dialog open; every other outcome
// closes it.
export async function runExport(
  boardName: string | null | undefined,
  format: ExportFormat,
  produce: () => Promise<ExportedFile | null>,
  toasts: IntakeToasts = INTAKE_TOASTS,
): Promise<ExportOutcome> {
  const defaultName = exportFileName(boardName, format);
  const extension = defaultName.slice(defaultName.lastIndexOf(".") + 1);
  try {
    const path = await invoke("pick_export_path", { defaultName, extension });
    if (!path) return "cancelled";
    const file = await produce();
    if (!file) {
      toasts.show("error", "Export Failed", "No elements to export");
      return "nothing";
    }
    await invokeBytes("save_export_file", file.bytes, { "x-export-path": pathHeader(path) });
    toasts.show("success", "Export Complete", `Saved as ${baseName(path) || defaultName}`);
    publish("export.done", { kind: "export" });
    return "saved";
  } catch (e) {
    log.error("Export failed", e);
    toasts.show("error", "Export Failed", errorMessageOf(e, "The board could not be exported."));
    return "failed";
  }
}
