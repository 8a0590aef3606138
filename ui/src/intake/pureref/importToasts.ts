// The import's toasts in the page. The loading toast carries an id of our own from the start: the
// toaster's own ids are numbers, and a number turned into text names a different toast, so an
// update opened a second spinner and the dismissal closed neither.
import { toast as sonner } from "sonner";
import { ToastService } from "../../platform/toasts";
import type { ImportToasts } from "./importFlow";

let next = 0;

export const PAGE_IMPORT_TOASTS: ImportToasts = {
  loading(id, title, description) {
    const key = id ?? `pureref-import-${++next}`;
    sonner.loading(title, { id: key, description, duration: Infinity });
    return key;
  },
  dismiss: (id) => void sonner.dismiss(id),
  success: (title, message) => void ToastService.success(title, message),
  error: (title, message) => void ToastService.error(title, message),
};
