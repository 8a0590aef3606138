// "Help & Feedback": the form, sending through the adapter, and the support fallback with the
// address and a ready-made mail draft.
import { useEffect, useMemo, useRef, useState } from "react";
import { boardStore } from "../../board/boardStore";
import { invoke, invokePlugin } from "../../platform/bridge";
import { openUrl } from "../../platform/adapters/url";
import { FRAME_SETTINGS } from "../frameSettings";
import { Button } from "../kit/Button";
import { Input, RadioGroup, RadioGroupItem, Switch } from "../kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../kit/Dialog";
import { appStore } from "../stores/appStore";
import { readAppVersion } from "../updater/appVersion";
import { useViewer, type Viewer } from "../viewer";
import {
  buildReport,
  CATEGORIES,
  DesktopFeedbackAdapter,
  draftProblem,
  failureText,
  LIMITS,
  mailtoUrl,
  newDraft,
  type Category,
  type FeedbackDraft,
  type SystemInfo,
} from "./feedback";

// The form's adapter on the desktop; reports name the viewer's address and whether they are signed in.
export function desktopFeedback(viewer: Viewer): DesktopFeedbackAdapter {
  return new DesktopFeedbackAdapter({
    baseUrl: () => FRAME_SETTINGS.backendBaseUrl,
    backendBaseUrl: async () => (await invoke("get_backend_settings")).baseUrl,
    email: () => viewer.email(),
    facts: async () => {
      const appVersion = await readAppVersion();
      if (!appVersion) DesktopFeedbackAdapter.logVersionFailure("no version");
      return {
        appVersion,
        signedIn: viewer.id() !== null,
        boardCount: appStore.getState().boards.length,
        imageCount: boardStore.getState().elements.filter((e) => (e as { type?: string }).type === "image").length,
        os: "linux",
        userAgent: typeof navigator !== "undefined" ? navigator.userAgent : "",
        language: typeof navigator !== "undefined" ? (navigator.language ?? "") : "",
      };
    },
    copyText: async (text) => {
      await invokePlugin("plugin:clipboard-manager|write_text", { text });
    },
    openUrl: (url) => openUrl(url),
  });
}

function SupportFallback({ reason, draft, info, adapter }: { reason: string; draft: FeedbackDraft; info: SystemInfo | null; adapter: DesktopFeedbackAdapter }) {
  const [copied, setCopied] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const address = FRAME_SETTINGS.supportEmail;
  return (
    <div className="mb-4 rounded-md border border-warning bg-warning-light p-3 text-sm" data-testid="support-fallback">
      <p className="mb-2 text-text-primary">{reason}</p>
      <code className="block select-all rounded bg-surface px-2 py-1 font-mono text-sm">{address}</code>
      <div className="mt-2 flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="outline"
          aria-label="Copy the support email address"
          onClick={() => {
            adapter.copyText(address).then(
              () => {
                setProblem(null);
                setCopied(true);
                setTimeout(() => setCopied(false), 2000);
              },
              () => setProblem("Could not copy automatically. Select the address above instead."),
            );
          }}
        >
          {copied ? "Copied" : "Copy"}
        </Button>
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            adapter
              .openUrl(mailtoUrl(address, draft, info))
              .catch(() => setProblem("No mail app opened. Copy the address above and use whatever you normally send mail with."));
          }}
        >
          Open in mail app
        </Button>
      </div>
      {problem && <p className="mt-2 text-xs text-error">{problem}</p>}
    </div>
  );
}

type Phase = "editing" | "sending" | "sent" | "failed";

export function FeedbackDialog({
  open,
  onOpenChange,
  initial,
  adapter: given,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  initial?: Partial<FeedbackDraft>;
  adapter?: DesktopFeedbackAdapter;
}) {
  const viewer = useViewer();
  const adapter = useMemo(() => given ?? desktopFeedback(viewer), [given, viewer]);
  const [draft, setDraft] = useState<FeedbackDraft>(() => newDraft(adapter.currentUserEmail, initial));
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [phase, setPhase] = useState<Phase>("editing");
  const [problem, setProblem] = useState<string | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [showInfo, setShowInfo] = useState(false);
  // Whether the back end has said where reports go (until then the form neither offers nor refuses sending).
  const [endpointKnown, setEndpointKnown] = useState(false);
  const sending = useRef(false);
  useEffect(() => {
    if (!open) return;
    setDraft(newDraft(adapter.currentUserEmail, initial));
    setPhase("editing");
    setProblem(null);
    setFailure(null);
    setInfo(null);
    adapter.collectSystemInfo().then(setInfo, () => setInfo(null));
    let live = true;
    setEndpointKnown(false);
    adapter.resolveEndpoint().finally(() => live && setEndpointKnown(true));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const set = (p: Partial<FeedbackDraft>) => setDraft((d) => ({ ...d, ...p }));
  const unavailable = endpointKnown ? adapter.unavailableReason : null;
  const send = async () => {
    if (sending.current) return;
    const p = draftProblem(draft);
    setProblem(p);
    if (p) return;
    sending.current = true;
    setPhase("sending");
    try {
      await adapter.send(buildReport(draft, info));
      setPhase("sent");
    } catch (e) {
      setFailure(e);
      setPhase("failed");
    } finally {
      sending.current = false;
    }
  };
  const bug = draft.category === "bug";
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="medium" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Help &amp; Feedback</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        <DialogBody className="min-h-0 flex-1 overflow-y-auto">
          {phase === "sent" ? (
            <p className="text-sm">Thank you. Your message is on its way to our support inbox.</p>
          ) : (
            <>
              {unavailable && <SupportFallback reason={unavailable + " You can email us instead:"} draft={draft} info={info} adapter={adapter} />}
              {phase === "failed" && <SupportFallback reason={failureText(failure)} draft={draft} info={info} adapter={adapter} />}
              <fieldset className="mb-4">
                <legend className="mb-2 text-sm font-medium">What is this about?</legend>
                <RadioGroup
                  orientation="horizontal"
                  aria-label="What is this about?"
                  value={draft.category}
                  onValueChange={(v) => set({ category: v as Category })}
                  className="flex-wrap gap-4"
                >
                  {CATEGORIES.map((c) => (
                    <RadioGroupItem key={c.id} id={`fb-${c.id}`} value={c.id} label={c.label} />
                  ))}
                </RadioGroup>
              </fieldset>
              <label className="mb-4 block text-sm font-medium">
                What happened?
                <textarea
                  rows={5}
                  maxLength={LIMITS.message}
                  value={draft.message}
                  onChange={(e) => set({ message: e.target.value })}
                  className="mt-1 block w-full rounded-md border border-border-control bg-surface p-2 text-sm font-normal outline-none focus:ring-2 focus:ring-ring"
                />
              </label>
              {bug && (
                <>
                  <label className="mb-4 block text-sm font-medium">
                    Steps to reproduce
                    <textarea
                      rows={3}
                      maxLength={LIMITS.steps}
                      value={draft.stepsToReproduce}
                      onChange={(e) => set({ stepsToReproduce: e.target.value })}
                      className="mt-1 block w-full rounded-md border border-border-control bg-surface p-2 text-sm font-normal outline-none focus:ring-2 focus:ring-ring"
                    />
                  </label>
                  <label className="mb-4 block text-sm font-medium">
                    What did you expect?
                    <textarea
                      rows={2}
                      maxLength={LIMITS.expected}
                      value={draft.expectedResult}
                      onChange={(e) => set({ expectedResult: e.target.value })}
                      className="mt-1 block w-full rounded-md border border-border-control bg-surface p-2 text-sm font-normal outline-none focus:ring-2 focus:ring-ring"
                    />
                  </label>
                </>
              )}
              <label className="mb-1 block text-sm font-medium" htmlFor="fb-email">
                Your email (optional)
              </label>
              <Input id="fb-email" type="email" maxLength={LIMITS.email} value={draft.email} onChange={(e) => set({ email: e.target.value })} />
              <p className="mt-1 mb-3 text-xs text-text-secondary">Leave it blank to report anonymously. We will not be able to reply.</p>
              {draft.email.trim() && (
                <label className="mb-4 flex items-center gap-2 text-sm">
                  <Switch checked={draft.mayContact} onCheckedChange={(v) => set({ mayContact: v })} aria-label="You may contact me about this" />
                  You may contact me about this
                </label>
              )}
              <label className="flex items-center gap-2 text-sm">
                <Switch checked={draft.includeSystemInfo} onCheckedChange={(v) => set({ includeSystemInfo: v })} aria-label="Include system info" />
                Include system info
              </label>
              <p className="mt-1 text-xs text-text-secondary">Off by default. Never your board names, file paths or images.</p>
              <button type="button" className="mt-2 text-xs text-primary underline" aria-expanded={showInfo} onClick={() => setShowInfo(!showInfo)}>
                See exactly what would be sent
              </button>
              {showInfo && (
                <div className="mt-2">
                  <pre className="max-h-40 overflow-auto rounded bg-surface-elevated p-2 font-mono text-xs">
                    {info ? JSON.stringify(info, null, 2) : "Nothing could be collected on this device."}
                  </pre>
                  <p className="mt-1 text-xs text-text-secondary">
                    If you are signed in, sending this also records your plan from your account. With this switch off, nothing above and nothing from your
                    account is sent.
                  </p>
                </div>
              )}
              {problem && (
                <p role="alert" className="mt-3 text-sm text-error">
                  {problem}
                </p>
              )}
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            {phase === "sent" ? "Close" : "Cancel"}
          </Button>
          {endpointKnown && !unavailable && phase !== "sent" && (
            <Button variant="primary" disabled={phase === "sending"} onClick={() => void send()}>
              {phase === "sending" ? "Sending..." : phase === "failed" ? "Try again" : "Send"}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
