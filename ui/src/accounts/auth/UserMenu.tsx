// The account menu in the header: "Enable Cloud Sync" while signed out, else the avatar with the
// e-mail, "Account", "Settings" and "Sign out". Also hosts the sign-in, sign-out and claim dialogs.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../../frame/kit/Button";
import { useCountWhileOpen } from "../../frame/kit/counters";
import { cn } from "../../frame/kit/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { useIsNarrow } from "../../frame/kit/hooks";
import { NoCloudIcon } from "../../frame/kit/icons";
import { FRAME_SETTINGS } from "../../frame/frameSettings";
import { shellUi } from "../../frame/shell/shellUi";
import { openUrl } from "../../platform/adapters/url";
import { NO_CLOUD_IN_BUILD, useCloudConfigured } from "./cloudConfigured";
import { openAuthDialog } from "./authDialogStore";
import { SignOutConfirmDialog } from "./SignOutConfirmDialog";
import { useDesktopAuth } from "./useDesktopAuth";
import { laterScreen } from "../../frame/kit/laterScreen";

// The sign-in forms and the claim question open on request: their chunks come after the first screen.
const AuthDialog = laterScreen(() => import("./AuthDialog").then((m) => m.AuthDialog));
const ClaimDialog = laterScreen(() => import("./ClaimDialog").then((m) => m.ClaimDialog));

// True once `flag` has held for `ms`; short actions never flash a busy label.
export function useDelayedFlag(flag: boolean, ms: number): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!flag) {
      setLate(false);
      return;
    }
    const t = setTimeout(() => setLate(true), ms);
    return () => clearTimeout(t);
  }, [flag, ms]);
  return flag && late;
}

export function avatarLetter(email: string | null): string {
  return email ? email.charAt(0).toUpperCase() : "U";
}

interface Item {
  label: string;
  disabled?: boolean;
  run(): void;
}

function AccountMenu({ email, items, onClose, anchor }: { email: string | null; items: Item[]; onClose(): void; anchor: HTMLElement | null }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const menu = useRef<HTMLDivElement | null>(null);
  useCountWhileOpen("menu", true);
  useEffect(() => {
    refs.current.find((_, i) => !items[i].disabled)?.focus();
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !anchor?.contains(t)) onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const move = (step: 1 | -1) => {
    const at = refs.current.findIndex((r) => r === document.activeElement);
    for (let n = 1; n <= items.length; n++) {
      const i = (((at + step * n) % items.length) + items.length) % items.length;
      if (!items[i].disabled) {
        refs.current[i]?.focus();
        return;
      }
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || (e.key === "Tab" && !e.shiftKey)) move(1);
    else if (e.key === "ArrowUp" || (e.key === "Tab" && e.shiftKey)) move(-1);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div
      ref={menu}
      role="menu"
      aria-orientation="vertical"
      aria-label="User menu"
      onKeyDown={onKeyDown}
      className="absolute right-0 top-full z-[150] mt-1 min-w-[200px] rounded-md border border-border-light bg-surface p-1 shadow-float"
    >
      {email && <p className="truncate px-2 py-1.5 text-xs text-text-secondary">{email}</p>}
      {items.map((item, i) => (
        <button
          key={item.label}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="menuitem"
          tabIndex={-1}
          disabled={item.disabled}
          aria-disabled={item.disabled || undefined}
          onClick={item.run}
          className="flex w-full items-center rounded px-2 py-1.5 text-left text-sm text-text-primary hover:bg-hover-overlay focus:bg-hover-overlay focus:outline-none disabled:opacity-50"
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

export function UserMenu() {
  const { isAuthenticated, isLoading, email, requestSignOut, signOut } = useDesktopAuth();
  const slow = useDelayedFlag(isLoading, 200);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const avatar = useRef<HTMLButtonElement | null>(null);
  const configured = useCloudConfigured();
  const narrow = useIsNarrow();

  useEffect(() => {
    if (!isAuthenticated) setOpen(false);
  }, [isAuthenticated]);

  const close = () => {
    setOpen(false);
    avatar.current?.focus();
  };
  const runSignOut = () => signOut().catch((e) => console.error("[UserMenu] Sign out failed:", e));
  const items: Item[] = [
    {
      label: "Account",
      run: () => {
        close();
        openUrl(FRAME_SETTINGS.webAccountUrl).catch((e) => console.error("[UserMenu] Failed to open the account page:", e));
      },
    },
    {
      label: "Settings",
      run: () => {
        setOpen(false);
        shellUi.getState().openDialog("settings");
      },
    },
    {
      label: slow ? "Signing out..." : "Sign out",
      disabled: slow,
      run: () => {
        close();
        if (requestSignOut().requiresConfirmation) setConfirming(true);
        else void runSignOut();
      },
    },
  ];

  return (
    <div className="relative flex items-center">
      {isAuthenticated ? (
        <>
          <button
            ref={avatar}
            type="button"
            aria-label="User menu"
            aria-haspopup="menu"
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
            className={cn(
              "flex h-8 w-8 items-center justify-center rounded-full bg-primary text-sm font-semibold text-text-inverse",
              "hover:bg-primary-hover focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring",
            )}
          >
            {avatarLetter(email)}
          </button>
          {open && <AccountMenu email={email} items={items} onClose={close} anchor={avatar.current} />}
        </>
      ) : configured === false ? (
        // Without a backend there is nothing to sign in to: the button says so instead of
        // opening a form that can only fail. In a narrow window the sentence would take the
        // board's title's room: an icon says it, with the sentence as its name and tip.
        narrow ? (
          <Tooltip>
            <TooltipTrigger asChild>
              <span role="img" tabIndex={0} aria-label={NO_CLOUD_IN_BUILD} className="flex h-8 w-8 items-center justify-center rounded-md text-text-secondary">
                <NoCloudIcon size={16} aria-hidden />
              </span>
            </TooltipTrigger>
            <TooltipContent>{NO_CLOUD_IN_BUILD}</TooltipContent>
          </Tooltip>
        ) : (
          <Button variant="ghost" size="sm" disabled>
            {NO_CLOUD_IN_BUILD}
          </Button>
        )
      ) : (
        <Button variant="ghost" size="sm" onClick={() => openAuthDialog()}>
          {slow ? "Checking..." : "Enable Cloud Sync"}
        </Button>
      )}
      <AuthDialog />
      <ClaimDialog />
      <SignOutConfirmDialog open={confirming} onOpenChange={setConfirming} onConfirm={() => void runSignOut()} />
    </div>
  );
}
