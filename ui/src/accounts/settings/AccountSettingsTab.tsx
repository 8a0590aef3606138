// Settings → Account: the e-mail (changed on the web), the published boards list of the
// publishing screens, and the account's data.
import { Button } from "../../frame/kit/Button";
import { FRAME_SETTINGS } from "../../frame/frameSettings";
import { Slot } from "../../frame/shell/slots";
import { openUrl } from "../../platform/adapters/url";
import { useDesktopAuth } from "../auth/useDesktopAuth";
import { AccountDataSection } from "./AccountDataSection";
import { edgeFunctionClient } from "./edgeFunctions";

export function AccountSettingsTab() {
  const { isAuthenticated, email, reauthenticateWithOAuth, cancelOAuthSignIn } = useDesktopAuth();
  return (
    <div className="flex flex-col gap-6">
      <div>
        <h3 className="font-display text-base font-semibold">Account &amp; Data</h3>
        <p className="text-xs text-text-secondary">Manage your account data, export your information, or delete your account.</p>
      </div>
      {isAuthenticated && (
        <>
          <section>
            <h3 className="font-display text-sm font-semibold">Email address</h3>
            {email && <p className="mt-1 text-sm">{email}</p>}
            <p className="mt-0.5 mb-3 text-xs text-text-secondary">
              Your email is managed on the web, where the change can be confirmed by email. The desktop app cannot change it for you.
            </p>
            <Button
              variant="outline"
              onClick={() => openUrl(FRAME_SETTINGS.webAccountUrl).catch((e) => console.error("[AccountSettingsTab] Failed to open the account page:", e))}
            >
              Change email on the web
            </Button>
          </section>
          <Slot name="publishedBoards" />
        </>
      )}
      <AccountDataSection
        email={isAuthenticated ? email : null}
        client={edgeFunctionClient}
        reauthenticate={reauthenticateWithOAuth}
        cancelOAuth={cancelOAuthSignIn}
      />
    </div>
  );
}
