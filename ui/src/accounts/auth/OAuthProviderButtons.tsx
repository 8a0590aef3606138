// The browser sign-in block. Every start, cancel and close counts as an attempt, and only the
// newest attempt's answer is used, so a late answer of an abandoned sign-in changes nothing.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { Button } from "../../frame/kit/Button";
import { OAUTH_PROVIDERS, type AuthResult, type ProviderInfo } from "./rules";

export function GoogleMark({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path
        fill="#EA4335"
        d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"
      />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path
        fill="#FBBC05"
        d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"
      />
      <path
        fill="#34A853"
        d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"
      />
    </svg>
  );
}

const MARKS: Record<string, () => ReactElement> = { google: () => <GoogleMark /> };

export interface OAuthProviderButtonsProps {
  onSignIn(provider: string): Promise<AuthResult>;
  onCancel?: () => void | Promise<void>;
  onSuccess?: () => void;
  providers?: readonly ProviderInfo[];
  actionLabel?: string;
  showSeparator?: boolean;
  disabled?: boolean;
  error?: string | null;
}

export function OAuthProviderButtons({
  onSignIn,
  onCancel,
  onSuccess,
  providers = OAUTH_PROVIDERS,
  actionLabel = "Continue with",
  showSeparator = true,
  disabled = false,
  error: callerError = null,
}: OAuthProviderButtonsProps) {
  const attempt = useRef(0);
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const buttons = useRef<Record<string, HTMLButtonElement | null>>({});
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const inFlightRef = useRef<string | null>(null);
  inFlightRef.current = inFlight;
  const cancelHandler = useRef(onCancel);
  cancelHandler.current = onCancel;

  const focusProvider = (key: string) => setTimeout(() => buttons.current[key]?.focus(), 0);

  const start = async (key: string) => {
    const mine = ++attempt.current;
    setInFlight(key);
    setError(null);
    let result: AuthResult;
    try {
      result = await onSignIn(key);
    } catch (e) {
      result = { success: false, error: e instanceof Error ? e.message : String(e) };
    }
    if (mine !== attempt.current) return;
    if (!result.success || cancelHandler.current) {
      setInFlight(null);
      if (!result.success && cancelHandler.current) focusProvider(key);
    }
    if (!result.success && result.error) setError(result.error);
    if (result.success) onSuccess?.();
  };

  const cancel = () => {
    const key = inFlight;
    attempt.current++;
    setInFlight(null);
    void cancelHandler.current?.();
    if (key) focusProvider(key);
  };

  useEffect(() => {
    if (inFlight && onCancel) cancelRef.current?.focus();
  }, [inFlight, onCancel]);

  // Closing the block mid-attempt ends the browser sign-in; a page shown again from the cache
  // starts clean.
  useEffect(() => {
    const onPageShow = (e: PageTransitionEvent) => {
      if (!e.persisted) return;
      attempt.current++;
      setInFlight(null);
      setError(null);
    };
    window.addEventListener("pageshow", onPageShow);
    return () => {
      window.removeEventListener("pageshow", onPageShow);
      if (inFlightRef.current) {
        attempt.current++;
        void cancelHandler.current?.();
      }
    };
  }, []);

  const shown = error ?? (inFlight ? null : callerError);
  const label = providers.find((p) => p.key === inFlight)?.label ?? inFlight;
  return (
    <div className="flex flex-col gap-3" data-testid="oauth-block">
      {inFlight && onCancel ? (
        <div role="status" className="flex flex-col gap-2 rounded-md border border-border-light p-3 text-sm">
          <p>Finish signing in with {label} in your browser…</p>
          <Button ref={cancelRef} variant="outline" onClick={cancel}>
            Cancel
          </Button>
        </div>
      ) : (
        providers.map((p) => (
          <Button
            key={p.key}
            ref={(el) => {
              buttons.current[p.key] = el;
            }}
            variant="outline"
            fullWidth
            disabled={disabled || inFlight !== null}
            loading={inFlight === p.key}
            icon={MARKS[p.key]?.()}
            onClick={() => void start(p.key)}
          >
            {actionLabel} {p.label}
          </Button>
        ))
      )}
      {shown && (
        <p role="alert" className="text-sm text-error">
          {shown}
        </p>
      )}
      {showSeparator && (
        <div className="flex items-center gap-2 text-xs text-text-tertiary" aria-hidden="true">
          <span className="h-px flex-1 bg-border-light" />
          or
          <span className="h-px flex-1 bg-border-light" />
        </div>
      )}
    </div>
  );
}
