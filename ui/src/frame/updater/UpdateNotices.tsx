// The update notices at the top right: checking, failure, offline, the offer, download and
// install. Nothing shows while no flag is set.
import type { StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { Button } from "../kit/Button";
import { DismissIcon, DownloadIcon, ErrorIcon, OfflineIcon, SpinnerIcon } from "../kit/icons";
import { updaterStore, type UpdaterState } from "./updaterStore";

const box = "pointer-events-auto rounded-lg border border-border-light bg-surface p-4 text-sm text-text-primary shadow-float";

function DismissButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <Button variant="ghost" size="icon" aria-label={label} onClick={onClick} className="h-6 w-6 shrink-0">
      <DismissIcon size={14} aria-hidden />
    </Button>
  );
}

export function UpdateNotices({ store = updaterStore }: { store?: StoreApi<UpdaterState> }) {
  const s = useStore(store);
  let body: React.ReactNode = null;
  if (s.downloading) {
    const pct = Math.round(s.downloadProgress);
    body = (
      <div className={box}>
        <p className="font-semibold">Downloading Update...</p>
        <div className="mt-2 h-2 w-full overflow-hidden rounded bg-hover-overlay">
          <div className="h-full bg-primary" style={{ width: `${s.downloadProgress}%` }} />
        </div>
        <p className="mt-1 text-xs text-text-secondary">{pct}% complete</p>
      </div>
    );
  } else if (s.installing) {
    body = (
      <div className={box}>
        <p className="flex items-center gap-2 font-semibold">
          <SpinnerIcon size={16} className="tb-spin" aria-hidden />
          Installing Update...
        </p>
        <p className="mt-1 text-xs text-text-secondary">The app will restart automatically</p>
      </div>
    );
  } else if (s.error) {
    body = (
      <div className={`${box} border-error`}>
        <div className="flex items-start gap-2">
          <ErrorIcon size={18} color="var(--error)" aria-hidden className="mt-0.5 shrink-0" />
          <div className="min-w-0 flex-1">
            <p className="font-semibold">Update Check Failed</p>
            <p className="mt-1 break-words text-text-secondary">{s.error}</p>
          </div>
          <DismissButton label="Dismiss error" onClick={s.dismissUpdate} />
        </div>
      </div>
    );
  } else if (s.offline) {
    body = (
      <div className={box}>
        <div className="flex items-start gap-2">
          <OfflineIcon size={18} aria-hidden className="mt-0.5 shrink-0" />
          <div className="min-w-0 flex-1">
            <p className="font-semibold">You're Offline</p>
            <p className="mt-1 text-text-secondary">Tobrel could not check for updates. Check your connection and try again.</p>
          </div>
          <DismissButton label="Dismiss offline notice" onClick={s.dismissUpdate} />
        </div>
      </div>
    );
  } else if (s.available && s.updateInfo) {
    body = (
      <div className={box}>
        <div className="flex items-start gap-2">
          <DownloadIcon size={18} color="var(--primary)" aria-hidden className="mt-0.5 shrink-0" />
          <div className="min-w-0 flex-1">
            <p className="font-semibold">Update Available: v{s.updateInfo.version}</p>
            <p className="mt-0.5 text-xs text-text-secondary">Current version: v{s.updateInfo.currentVersion}</p>
            {s.updateInfo.body ? (
              <div className="mt-2 max-h-[60px] overflow-y-auto whitespace-pre-wrap text-xs text-text-secondary">{s.updateInfo.body}</div>
            ) : null}
            <div className="mt-3 flex gap-2">
              <Button variant="primary" size="sm" onClick={() => void s.installUpdate()}>
                Update Now
              </Button>
              <Button variant="ghost" size="sm" onClick={s.dismissUpdate}>
                Later
              </Button>
            </div>
          </div>
        </div>
      </div>
    );
  } else if (s.checking) {
    body = (
      <div className={box}>
        <p className="flex items-center gap-2">
          <SpinnerIcon size={16} className="tb-spin" aria-hidden />
          Checking for updates...
        </p>
      </div>
    );
  }
  return (
    <div role="status" aria-live="polite" className="pointer-events-none fixed right-4 top-4 z-[300] w-[400px] max-w-[calc(100vw-32px)]">
      {body}
    </div>
  );
}
