import { AlertTriangle } from "lucide-react";
import { Button } from "../../frame/kit/Button";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../frame/kit/Dialog";

export function SignOutConfirmDialog({ open, onOpenChange, onConfirm }: { open: boolean; onOpenChange(open: boolean): void; onConfirm(): void }) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent data-testid="sign-out-confirm">
        <AlertDialogHeader>
          <AlertDialogTitle className="flex items-center gap-2 font-display text-lg font-semibold">
            <AlertTriangle size={20} aria-hidden className="text-warning" />
            Sign out of cloud sync?
          </AlertDialogTitle>
          <AlertDialogDescription asChild>
            <div className="flex flex-col gap-2 text-sm text-text-secondary">
              <p>Boards you own stay on this device and remain available as local-only boards. They sync again when you sign back in.</p>
              <p>
                Boards shared with you are removed from this device, along with their images. They come back when you sign in again, as long as you still have
                access. Any unsynced changes you made to them are lost.
              </p>
              <p>If you sign in with a different account, these boards won't be accessible from that account.</p>
            </div>
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <Button
            variant="destructive"
            onClick={() => {
              onConfirm();
              onOpenChange(false);
            }}
          >
            Sign Out Anyway
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
