// Adding a board to the team and removing it, each behind a confirmation that cannot be closed
// or confirmed twice while it runs.
import { useState } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../frame/kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { addErrorCopy, removeErrorCopy, TRASH_DAYS } from "./teamModel";

interface ConfirmProps {
  onClose(): void;
  run(): Promise<unknown>;
}

function useRunner({ onClose, run }: ConfirmProps, onDone: () => void, onFail: (e: unknown) => void) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await run();
      onDone();
    } catch (e) {
      onFail(e);
    } finally {
      setBusy(false);
      onClose();
    }
  };
  return { busy, confirm };
}

export function AddToTeamConfirmation({ name, onClose, run }: ConfirmProps & { name: string }) {
  const { busy, confirm } = useRunner(
    { onClose, run },
    () => ToastService.success("Added to your team", `${name} is now a team board.`),
    (e) => ToastService.error(`Could not add ${name}`, addErrorCopy(e)),
  );
  return (
    <AlertDialog open onOpenChange={(o) => !o && !busy && onClose()}>
      <AlertDialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{`Add \u201c${name}\u201d to your team?`}</AlertDialogTitle>
          <AlertDialogDescription>Every member of your team can edit this board once it is shared. You stay its owner.</AlertDialogDescription>
        </AlertDialogHeader>
        <div className="mb-4 flex flex-col gap-2 text-sm text-text-secondary">
          <p>Images uploaded to it from now on count against your team’s storage. Images already on it keep whichever storage they were first counted against.</p>
          <p>You can remove it from your team later from the same menu.</p>
        </div>
        <AlertDialogFooter>
          <AlertDialogCancel disabled={busy}>Cancel</AlertDialogCancel>
          <AlertDialogAction
            variant="primary"
            disabled={busy}
            onClick={(e) => {
              e.preventDefault();
              void confirm();
            }}
          >
            {busy ? "Adding…" : "Add to Team"}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

export function RemoveFromTeamConfirmation({ name, isOwnBoard, canRestore, onClose, run }: ConfirmProps & { name: string; isOwnBoard: boolean; canRestore: boolean }) {
  const { busy, confirm } = useRunner(
    { onClose, run },
    () => ToastService.success("Removed from your team", `${name} is no longer a team board.`),
    (e) => ToastService.error(`Could not remove ${name}`, removeErrorCopy(e)),
  );
  return (
    <AlertDialog open onOpenChange={(o) => !o && !busy && onClose()}>
      <AlertDialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{`Remove \u201c${name}\u201d from your team?`}</AlertDialogTitle>
          <AlertDialogDescription>
            {isOwnBoard
              ? "Your team loses access to it right away. It stays your board and nothing on it is deleted."
              : "Your team loses access to it right away. It stays its owner\u2019s board and nothing on it is deleted."}
          </AlertDialogDescription>
        </AlertDialogHeader>
        <div className="mb-4 flex flex-col gap-2 text-sm text-text-secondary">
          <p>Images uploaded while it was a team board stay counted against your team’s storage. Removing it does not give that space back.</p>
          <p>
            {canRestore
              ? `You can put it back from Manage Team\u2019s Trash for the next ${TRASH_DAYS} days.`
              : `Only a team admin can put it back, from Manage Team\u2019s Trash, for the next ${TRASH_DAYS} days.`}
          </p>
        </div>
        <AlertDialogFooter>
          <AlertDialogCancel disabled={busy}>Cancel</AlertDialogCancel>
          <AlertDialogAction
            variant="destructive"
            disabled={busy}
            onClick={(e) => {
              e.preventDefault();
              void confirm();
            }}
          >
            {busy ? "Removing…" : "Remove from Team"}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
