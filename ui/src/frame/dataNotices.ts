// What the back end mended or found wrong with the user's data on its own (a board list made
// again from the board files, a data move finished or undone after the application was stopped
// during it, a data folder that cannot be written): taken once and shown in words, left open
// until the user closes it.
import { invoke } from "../platform/bridge";
import { createLogger } from "../platform/logger";
import { ToastService } from "../platform/toasts";

const log = createLogger("DataNotices");

export async function showDataNotices(): Promise<void> {
  let notices;
  try {
    notices = await invoke("take_data_notices");
  } catch (e) {
    log.warn("Could not take the data notices", e);
    return;
  }
  for (const n of notices) {
    if (n.kind === "error") ToastService.error(n.title, n.message, 0);
    else ToastService.warning(n.title, n.message, 0);
  }
}
