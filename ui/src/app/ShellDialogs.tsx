// The window's dialogs (settings, keyboard shortcuts, templates, feedback, the PureRef import),
// a chunk of their own asked for once the board list has been painted; each shows when the shell's
// state opens it, also when that happened before the chunk came.
import { useMemo } from "react";
import type { Board } from "../platform/schemas";
import { buildShortcuts, detectPlatform, helpSections, listingOps } from "../editing/shortcuts";
import { SaveAsTemplateDialog, TemplatePickerDialog } from "../frame/boardList/TemplateDialogs";
import { FeedbackDialog } from "../frame/feedback/FeedbackDialog";
import { Kbd } from "../frame/kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogHeader, DialogTitle } from "../frame/kit/Dialog";
import { SettingsDialog } from "../frame/settings/SettingsDialog";
import { shellUi } from "../frame/shell/shellUi";
import { PureRefImport } from "../intake/pureref/PureRefImport";

function ShortcutsDialog({ open, onOpenChange }: { open: boolean; onOpenChange(o: boolean): void }) {
  // Built on first opening from a table whose conditions all hold, so it lists every entry.
  const sections = useMemo(() => (open ? helpSections(buildShortcuts(listingOps(), true), detectPlatform()) : null), [open]);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="large" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Keyboard Shortcuts</DialogTitle>
          <DialogClose />
        </DialogHeader>
        {/* Focused on opening, so the arrow keys, Page Down and End scroll it to its last sections. */}
        <DialogBody
          tabIndex={0}
          role="region"
          aria-label="Shortcut list"
          data-initial-focus=""
          className="outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary"
        >
          <div className="grid grid-cols-1 gap-x-8 gap-y-5 text-sm md:grid-cols-2" data-testid="shortcut-help">
            {sections?.map((sec) => (
              <section key={sec.category} aria-label={sec.title}>
                <h3 className="mb-2 font-display text-sm font-semibold text-text-primary">{sec.title}</h3>
                <ul className="flex flex-col gap-1.5">
                  {sec.rows.map((r) => (
                    <li key={r.description} className="flex items-center justify-between gap-3">
                      <span>{r.description}</span>
                      <span className="flex items-center gap-1">
                        {r.keys.map((k, i) => (
                          <span key={i} className="flex items-center gap-1">
                            {i > 0 && <span aria-hidden>+</span>}
                            <Kbd size="sm">{k}</Kbd>
                          </span>
                        ))}
                      </span>
                    </li>
                  ))}
                  {sec.fixed?.map(([keys, what]) => (
                    <li key={keys} className="flex items-center justify-between gap-3">
                      <span>{what}</span>
                      <Kbd size="sm">{keys}</Kbd>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}

export default function ShellDialogs({ templateOf, onTemplateClosed }: { templateOf: Board | null; onTemplateClosed(): void }) {
  const dialog = shellUi((s) => s.dialog);
  const settingsTab = shellUi((s) => s.settingsTab);
  const feedbackInitial = shellUi((s) => s.feedbackInitial);
  const close = (o: boolean) => !o && shellUi.getState().closeDialog();
  return (
    <>
      <SettingsDialog open={dialog === "settings"} onOpenChange={close} initialTab={settingsTab} />
      <ShortcutsDialog open={dialog === "shortcuts"} onOpenChange={close} />
      <TemplatePickerDialog open={dialog === "templates"} onOpenChange={close} />
      <FeedbackDialog open={dialog === "feedback"} onOpenChange={close} initial={feedbackInitial} />
      <PureRefImport />
      <SaveAsTemplateDialog board={templateOf} onClose={onTemplateClosed} />
    </>
  );
}

// The error screen's report form, in the same chunk.
export { FeedbackDialog };
