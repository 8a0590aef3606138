// Asks before boards made while signed out move into the account that just signed in.
import { Button } from "../../frame/kit/Button";
import { AlertDialog, AlertDialogContent, AlertDialogDescription, AlertDialogFooter, AlertDialogHeader, AlertDialogTitle } from "../../frame/kit/Dialog";
import { acceptClaim, claimQuestion, declineClaim, useClaimStore } from "./claimStore";

export function ClaimDialog() {
  const offer = useClaimStore((s) => s.offer);
  const isClaiming = useClaimStore((s) => s.isClaiming);
  const error = useClaimStore((s) => s.error);
  return (
    <AlertDialog open={!!offer} onOpenChange={(o) => !o && !isClaiming && declineClaim()}>
      <AlertDialogContent data-testid="claim-dialog">
        <AlertDialogHeader>
          <AlertDialogTitle>{offer ? claimQuestion(offer) : ""}</AlertDialogTitle>
          <AlertDialogDescription>
            These boards were made on this computer while nobody was signed in. Moved into this account, they sync with it. Kept separate, they stay on this
            computer and show again when you sign out.
          </AlertDialogDescription>
        </AlertDialogHeader>
        {error && (
          <p role="alert" className="mb-3 text-sm text-error">
            {error}
          </p>
        )}
        <AlertDialogFooter>
          <Button variant="secondary" disabled={isClaiming} onClick={declineClaim}>
            Keep separate
          </Button>
          <Button variant="primary" loading={isClaiming} onClick={() => void acceptClaim()}>
            Move boards
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
