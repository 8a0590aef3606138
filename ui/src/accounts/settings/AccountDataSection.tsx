// The account's data: the export, and the deletion with its cool-off. The deletion password lives
// only inside the dialog and is cleared whenever the dialog closes or a request ends.
import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { Button } from "../../frame/kit/Button";
import { Input, Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { invoke, invokeBytes } from "../../platform/bridge";
import { pathHeader } from "../../intake/export/exportFlow";
import { OAuthProviderButtons } from "../auth/OAuthProviderButtons";
import { NO_CLOUD_IN_BUILD, useCloudConfigured } from "../auth/cloudConfigured";
import { OAUTH_PROVIDERS, type AuthResult } from "../auth/rules";
import {
  daysLeft,
  EdgeFunctionError,
  exportFileName,
  readAccountStatus,
  readRequest,
  REAUTH_REQUIRED,
  shownFailure,
  type AccountStatus,
  type EdgeFunctionClient,
} from "./edgeFunctions";

export interface AccountDataSectionProps {
  email: string | null;
  client: EdgeFunctionClient;
  reauthenticate(provider: string): Promise<AuthResult>;
  cancelOAuth(): Promise<void>;
  now?: () => Date;
}

const STATUS_TOOLTIP = "Cannot verify account status. Please retry above.";
const REAUTH_TIMEOUT_TEXT = "Too much time has passed since you signed in. Please sign in again to confirm.";

function Guarded({ blocked, children }: { blocked: boolean; children: React.ReactElement }) {
  if (!blocked) return children;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span tabIndex={0} className="inline-flex">
          {children}
        </span>
      </TooltipTrigger>
      <TooltipContent>{STATUS_TOOLTIP}</TooltipContent>
    </Tooltip>
  );
}

const localDate = (t: string | null | undefined) => {
  if (!t) return "";
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? t : d.toLocaleDateString();
};

export function AccountDataSection({ email, client, reauthenticate, cancelOAuth, now = () => new Date() }: AccountDataSectionProps) {
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [statusFailed, setStatusFailed] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);

  const load = useCallback(async () => {
    try {
      const text = await client.invoke({ functionName: "delete-my-data", method: "GET", body: null });
      setStatus(readAccountStatus(text));
      setStatusFailed(false);
    } catch (e) {
      console.error("[AccountDataSection] Failed to load account status:", shownFailure(e, "unknown"));
      setStatusFailed(true);
    }
  }, [client]);

  useEffect(() => {
    if (email) void load();
  }, [email, load]);
  const configured = useCloudConfigured();

  if (!email) return <p className="text-sm text-text-secondary">{configured === false ? `${NO_CLOUD_IN_BUILD}.` : "Sign in to manage your account data."}</p>;

  const retry = async () => {
    setRetrying(true);
    await load();
    setRetrying(false);
  };

  // The file goes where the user chooses; a cancelled dialog asks the server for nothing.
  const exportData = async () => {
    setExporting(true);
    try {
      const name = exportFileName(now());
      const path = await invoke("pick_export_path", { defaultName: name, extension: "json" });
      if (!path) return;
      const text = await client.invoke({ functionName: "export-my-data", method: "POST", body: "{}" });
      await invokeBytes("save_export_file", new TextEncoder().encode(text), { "x-export-path": pathHeader(path) });
      ToastService.success("Data export downloaded successfully");
    } catch (e) {
      ToastService.error("Export failed", shownFailure(e, "Export failed"));
    } finally {
      setExporting(false);
    }
  };

  const cancelDeletion = async () => {
    const id = status?.request?.id;
    if (!id) return;
    setCancelling(true);
    try {
      await client.invoke({ functionName: "cancel-deletion", method: "POST", body: JSON.stringify({ requestId: id }) });
      setStatus((s) => (s ? { ...s, hasPendingDeletion: false, request: null } : s));
      ToastService.success("Deletion request cancelled. Your data is safe.");
    } catch (e) {
      ToastService.error(shownFailure(e, "Cancellation failed"));
    } finally {
      setCancelling(false);
    }
  };

  const pending = status?.hasPendingDeletion && status.request ? status.request : null;
  const left = pending ? daysLeft(pending.cooloffEndsAt, now().getTime()) : 0;
  return (
    <div className="flex flex-col gap-6">
      {statusFailed && (
        <div role="alert" className="flex items-center justify-between gap-3 rounded-md border border-warning bg-warning-light p-3 text-sm">
          <span>Unable to load account status. Some options may be unavailable.</span>
          <Button variant="outline" size="sm" loading={retrying} onClick={() => void retry()}>
            {retrying ? "Retrying..." : "Retry"}
          </Button>
        </div>
      )}
      <section>
        <h3 className="font-display text-sm font-semibold">Export Your Data</h3>
        <p className="mt-0.5 mb-3 text-xs text-text-secondary">
          Download a copy of all your data including boards, elements, and image metadata. Limited to once per day.
        </p>
        <Guarded blocked={statusFailed}>
          <Button variant="outline" loading={exporting} disabled={statusFailed} onClick={() => void exportData()}>
            {exporting ? "Exporting..." : "Export My Data"}
          </Button>
        </Guarded>
      </section>
      <section>
        {pending ? (
          <div className="rounded-md border border-error bg-error-light p-3 text-sm" data-testid="deletion-scheduled">
            <p className="font-semibold text-error">Account Deletion Scheduled</p>
            <p>
              Your account is scheduled for deletion.
              {left > 0 && ` You have ${left} day${left === 1 ? "" : "s"} to cancel.`}
            </p>
            <ul className="mt-2 text-xs text-text-secondary">
              <li>Requested: {localDate(pending.requestedAt)}</li>
              <li>Cool-off ends: {localDate(pending.cooloffEndsAt)}</li>
              {pending.scheduledHardDeleteAt && <li>Permanent deletion: {localDate(pending.scheduledHardDeleteAt)}</li>}
            </ul>
            {left > 0 && (
              <Button className="mt-3" variant="outline" loading={cancelling} onClick={() => void cancelDeletion()}>
                {cancelling ? "Cancelling..." : "Cancel Deletion"}
              </Button>
            )}
          </div>
        ) : (
          <>
            <h3 className="font-display text-sm font-semibold">Delete Account</h3>
            <p className="mt-0.5 mb-3 text-xs text-text-secondary">
              Permanently delete your account and all associated data. This action has a {30}-day cool-off period during which you can cancel.
            </p>
            <Guarded blocked={statusFailed}>
              <Button variant="destructive" disabled={statusFailed} onClick={() => setDialogOpen(true)}>
                Delete My Account
              </Button>
            </Guarded>
          </>
        )}
      </section>
      <DeletionDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        email={email}
        status={status}
        client={client}
        reauthenticate={reauthenticate}
        cancelOAuth={cancelOAuth}
        onScheduled={(request) => setStatus((s) => ({ ...(s ?? { confirmation: { method: "password", providers: [] } }), hasPendingDeletion: true, request }))}
      />
    </div>
  );
}

function DeletionDialog(props: {
  open: boolean;
  onOpenChange(open: boolean): void;
  email: string;
  status: AccountStatus | null;
  client: EdgeFunctionClient;
  reauthenticate(provider: string): Promise<AuthResult>;
  cancelOAuth(): Promise<void>;
  onScheduled(request: NonNullable<AccountStatus["request"]>): void;
}) {
  const { open, onOpenChange, email, status, client, reauthenticate, cancelOAuth, onScheduled } = props;
  const method = status?.confirmation.method ?? "password";
  const providers = OAUTH_PROVIDERS.filter((p) => status?.confirmation.providers.includes(p.key));
  const [password, setPassword] = useState("");
  const [step, setStep] = useState<"sign-in" | "confirm">("sign-in");
  const [reauthError, setReauthError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const attempt = useRef(0);

  const reset = () => {
    attempt.current++;
    setPassword("");
    setStep("sign-in");
    setReauthError(null);
    setError(null);
  };
  const close = () => {
    if (step === "sign-in" && method === "reauth") void cancelOAuth();
    reset();
    onOpenChange(false);
  };

  const reauth = async (provider: string): Promise<AuthResult> => {
    const mine = ++attempt.current;
    setReauthError(null);
    const result = await reauthenticate(provider);
    if (mine === attempt.current && result.success) setStep("confirm");
    return result;
  };

  const canSend = method === "password" ? true : step === "confirm";
  const send = async () => {
    if (method === "password" && !password) {
      setError("Please enter your password to confirm");
      return;
    }
    setSending(true);
    setError(null);
    const body = method === "reauth" ? "{}" : JSON.stringify({ password });
    try {
      const text = await client.invoke({ functionName: "delete-my-data", method: "POST", body });
      const raw = JSON.parse(text) as { request?: unknown };
      const request = readRequest(raw?.request);
      if (!request) throw new Error("Deletion request failed");
      onScheduled(request);
      reset();
      onOpenChange(false);
      ToastService.success("Account deletion scheduled. You have 30 days to cancel.");
    } catch (e) {
      setPassword("");
      if (e instanceof EdgeFunctionError && e.code === REAUTH_REQUIRED) {
        setStep("sign-in");
        setReauthError(REAUTH_TIMEOUT_TEXT);
      } else setError(shownFailure(e, "Deletion request failed"));
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(o) => (o ? onOpenChange(true) : close())}>
      <DialogContent size="small" aria-describedby={undefined} data-testid="deletion-dialog">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <AlertTriangle size={18} aria-hidden className="text-error" />
            Delete Your Account?
          </DialogTitle>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4 text-sm">
          <div className="rounded-md border border-error bg-error-light p-3">
            <p className="font-medium">This will permanently delete:</p>
            <ul className="mt-1 list-disc pl-5">
              <li>All your boards and their contents</li>
              <li>All uploaded images</li>
              <li>Your account and profile data</li>
            </ul>
          </div>
          <div>
            <p className="font-medium">Timeline:</p>
            <ul className="mt-1 text-text-secondary">
              <li>Day 0: Deletion requested</li>
              <li>Day {30}: Cool-off period ends, data soft-deleted</li>
              <li>Day {90}: All data permanently removed</li>
            </ul>
          </div>
          {method === "password" ? (
            <div className="flex flex-col gap-1">
              <label htmlFor="delete-password" className="font-medium">
                Enter your password to confirm
              </label>
              <Input
                id="delete-password"
                type="password"
                autoComplete="current-password"
                placeholder="Your password"
                value={password}
                hasError={!!error}
                aria-describedby={error ? "delete-password-error" : undefined}
                onChange={(e) => {
                  setPassword(e.target.value);
                  setError(null);
                }}
              />
            </div>
          ) : step === "confirm" ? (
            <p role="status">
              You signed in again
              {email && (
                <>
                  {" as "}
                  {email}
                </>
              )}
              . Select Delete My Account to schedule the deletion.
            </p>
          ) : providers.length > 0 ? (
            <div className="flex flex-col gap-3">
              <p>
                Your account signs in with {providers.map((p) => p.label).join(" or ")}. To confirm it's you, sign in again. You'll be asked once more before anything is
                deleted.
              </p>
              <OAuthProviderButtons
                providers={providers}
                actionLabel="Sign in again with"
                showSeparator={false}
                onSignIn={reauth}
                onCancel={cancelOAuth}
                error={reauthError}
              />
            </div>
          ) : (
            <p>
              Your account doesn't use a password, and none of its sign-in methods can be confirmed here. Set a password for your account first, then use it to confirm the
              deletion.
            </p>
          )}
          {error && (
            <p id="delete-password-error" role="alert" className="text-error">
              {error}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="secondary" onClick={close}>
            Cancel
          </Button>
          <Button variant="destructive" loading={sending} disabled={sending || !canSend} onClick={() => void send()}>
            {sending ? "Deleting..." : "Delete My Account"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
