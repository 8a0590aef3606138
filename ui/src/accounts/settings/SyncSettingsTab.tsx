// Settings → Sync: whether boards deleted in the cloud are deleted here too during sync.
import { useEffect, useRef, useState } from "react";
import { Button } from "../../frame/kit/Button";
import { ToastService } from "../../platform/toasts";
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { failureText } from "../auth/rules";
import { useAuthStore } from "../auth/authStore";

const log = createLogger("SyncSettingsTab");

export function SyncSettingsTab() {
  const signedIn = useAuthStore((s) => s.isAuthenticated());
  const [state, setState] = useState<"loading" | "ready" | "error">("loading");
  const [enabled, setEnabled] = useState(false);
  const [saving, setSaving] = useState(false);
  const shown = useRef(false);
  shown.current = enabled;

  const read = async () => {
    setState("loading");
    try {
      setEnabled((await invoke("get_auto_delete_orphaned_boards")) === true);
      setState("ready");
    } catch (e) {
      log.error("Failed to read auto-delete-orphaned-boards preference", e);
      setState("error");
      ToastService.error("Could not read the sync setting.", failureText(e));
    }
  };
  useEffect(() => {
    if (signedIn) void read();
  }, [signedIn]);

  if (!signedIn) return null;

  const toggle = async (next: boolean) => {
    if (saving) return;
    setEnabled(next);
    setSaving(true);
    try {
      await invoke("set_auto_delete_orphaned_boards", { enabled: next });
    } catch (e) {
      log.error("Failed to save auto-delete-orphaned-boards preference", e);
      if (shown.current === next) setEnabled(!next);
      ToastService.error("Could not save the sync setting.", failureText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="flex flex-col gap-3 text-sm">
      <h3 className="font-display text-sm font-semibold">Cloud Sync</h3>
      <p id="auto-delete-orphaned-boards-description" className="text-xs text-text-secondary">
        When a board you sync is deleted in the cloud — by you on another device, or by someone you share a team with — Tobrel keeps this computer’s copy and warns you instead.
        Turn this on and that local copy is deleted from this computer too, during sync, without asking. A board holding changes that were never uploaded is always kept and
        warned about instead, whatever this is set to. It is off by default, and deleting a board locally still removes it from the cloud either way.
      </p>
      {state === "error" ? (
        <div role="alert" className="flex items-center gap-3">
          <span>Couldn’t read this setting from your sync state.</span>
          <Button variant="outline" size="sm" onClick={() => void read()}>
            Retry
          </Button>
        </div>
      ) : (
        <label className="flex items-start gap-2">
          <input
            type="checkbox"
            id="auto-delete-orphaned-boards"
            aria-describedby="auto-delete-orphaned-boards-description"
            checked={enabled}
            disabled={state !== "ready" || saving}
            onChange={(e) => void toggle(e.target.checked)}
            className="mt-0.5 h-4 w-4 accent-[var(--primary)]"
          />
          <span>
            Delete local boards removed from the cloud <span className="text-text-secondary">(Their local copies are deleted from this computer during sync)</span>
          </span>
        </label>
      )}
      <p className="text-xs text-text-secondary">Requires cloud sync. Boards on this computer that never synced are not affected.</p>
    </section>
  );
}
