// The sign-in dialog: sign in or sign up (with the browser sign-in block above), the password
// reset request, and the notice after a sign-up that waits for its confirmation e-mail.
import { useState } from "react";
import { Check } from "lucide-react";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { cn } from "../../frame/kit/cn";
import { closeAuthDialog, useAuthDialog, type AuthTab } from "./authDialogStore";
import { EmailConfirmationNotice, PasswordResetRequestForm, SignInForm, SignUpForm } from "./forms";
import { OAuthProviderButtons } from "./OAuthProviderButtons";
import { useDesktopAuth } from "./useDesktopAuth";

type View = "auth" | "reset" | "confirmation-pending";

const VIEWS: Record<View, { title: string; description: string }> = {
  auth: {
    title: "Sign in to sync",
    description: "Sign in or create an account to enable cloud sync features including syncing across devices and an automatic cloud backup.",
  },
  reset: { title: "Reset your password", description: "Enter your email address to receive a password reset link." },
  "confirmation-pending": {
    title: "Confirm your email",
    description: "Your account has been created. Open the confirmation link we emailed you, then sign in.",
  },
};

const TABS: { id: AuthTab; label: string }[] = [
  { id: "signin", label: "Sign In" },
  { id: "signup", label: "Sign Up" },
];

export function AuthDialog() {
  const open = useAuthDialog((s) => s.open);
  const initialTab = useAuthDialog((s) => s.tab);
  const { signInWithOAuth, cancelOAuthSignIn } = useDesktopAuth();
  const [view, setView] = useState<View>("auth");
  const [tab, setTab] = useState<AuthTab | null>(null);
  const [pendingEmail, setPendingEmail] = useState("");
  const activeTab = tab ?? initialTab;

  const close = () => {
    closeAuthDialog();
    setView("auth");
    setTab(null);
  };
  const backToSignIn = () => {
    setView("auth");
    setTab("signin");
  };
  const { title, description } = VIEWS[view];
  return (
    <Dialog open={open} onOpenChange={(o) => !o && close()}>
      <DialogContent size="small" data-testid="auth-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        <DialogDescription className="sr-only">{description}</DialogDescription>
        <DialogBody className="flex flex-col gap-4">
          {view === "auth" && (
            <>
              <div className="rounded-md border border-border-light bg-surface-elevated p-3 text-sm">
                <p className="font-medium">Enable cloud sync to:</p>
                <ul className="mt-1 flex flex-col gap-0.5 text-text-secondary">
                  {["Sync across devices", "Automatic cloud backup", "Your data is encrypted"].map((t) => (
                    <li key={t} className="flex items-center gap-1.5">
                      <Check size={14} aria-hidden className="text-success" />
                      {t}
                    </li>
                  ))}
                </ul>
              </div>
              <OAuthProviderButtons onSignIn={signInWithOAuth} onCancel={cancelOAuthSignIn} onSuccess={close} />
              <div role="tablist" aria-label="Authentication options" className="flex gap-1 border-b border-border-light">
                {TABS.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    role="tab"
                    id={`auth-tab-${t.id}`}
                    aria-selected={activeTab === t.id}
                    aria-controls={`auth-panel-${t.id}`}
                    onClick={() => setTab(t.id)}
                    className={cn(
                      "flex-1 border-b-2 px-3 py-2 text-sm",
                      activeTab === t.id ? "border-primary font-medium text-text-primary" : "border-transparent text-text-secondary",
                    )}
                  >
                    {t.label}
                  </button>
                ))}
              </div>
              <div role="tabpanel" id={`auth-panel-${activeTab}`} aria-labelledby={`auth-tab-${activeTab}`}>
                {activeTab === "signin" ? (
                  <SignInForm onSuccess={close} onForgotPassword={() => setView("reset")} />
                ) : (
                  <SignUpForm
                    onSuccess={(r, typed) => {
                      if (r.requiresEmailConfirmation) {
                        setPendingEmail(r.email || typed);
                        setView("confirmation-pending");
                      } else close();
                    }}
                  />
                )}
              </div>
            </>
          )}
          {view === "reset" && <PasswordResetRequestForm onBack={backToSignIn} />}
          {view === "confirmation-pending" && <EmailConfirmationNotice email={pendingEmail} onBack={backToSignIn} />}
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" onClick={close}>
            Stay local
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
