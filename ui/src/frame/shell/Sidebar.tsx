// The sidebar: logo and header buttons, the creation area, the board tree with its drop zone and
// the sections other features fill, and the footer with version, update check and feedback.
import { ChevronDown, Plus } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Board } from "../../platform/schemas";
import { BoardTree } from "../boardList/BoardTree";
import { Button } from "../kit/Button";
import { cn } from "../kit/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../kit/controls";
import { RefreshCw } from "lucide-react";
import { HelpIcon, KeyboardIcon, MoonIcon, SettingsIcon, SunIcon } from "../kit/icons";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../kit/Menu";
import { ToastService } from "../../platform/toasts";
import { useAppStore } from "../stores/appStore";
import { appVersionText, useAppVersion } from "../updater/appVersion";
import { launchCheck, NOT_IN_BUILD_MESSAGE, updaterStore, useUpdaterStore } from "../updater/updaterStore";
import { Slot } from "./slots";
import { shellUi } from "./shellUi";

export function IconButton({ label, tooltip, onClick, children, className, disabled }: { label: string; tooltip?: string; onClick?: () => void; children: React.ReactNode; className?: string; disabled?: boolean }) {
  const button = (
    <Button variant="ghost" size="icon" aria-label={label} onClick={onClick} disabled={disabled} className={cn("h-8 w-8", className)}>
      {children}
    </Button>
  );
  if (!tooltip) return button;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{button}</TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  );
}

function Logo() {
  return (
    <span role="img" aria-label="Tobrel logo" className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-primary font-display text-sm font-bold text-text-inverse">
      T
    </span>
  );
}

function UpdateCheckButton({ withTooltip }: { withTooltip: boolean }) {
  const checking = useUpdaterStore((s) => s.checking);
  const check = async () => {
    const answer = await updaterStore.getState().checkForUpdates({ source: "manual" });
    if (answer === "up-to-date") ToastService.info("You're up to date!", "Running the latest version of Tobrel.");
    else if (answer === "not-in-build") ToastService.info("No Update Checks", NOT_IN_BUILD_MESSAGE);
    else if (answer === "error") {
      const error = updaterStore.getState().error;
      ToastService.error("Update Check Failed", error ? "An error occurred: " + error : "An error occurred while checking for updates. Please try again later.");
    }
  };
  return (
    <IconButton label={checking ? "Checking for updates" : "Check for updates"} tooltip={withTooltip ? "Check for updates" : undefined} onClick={() => void check()} disabled={checking} className="h-6 w-6">
      <RefreshCw size={13} aria-hidden className={checking ? "tb-spin" : ""} />
    </IconButton>
  );
}

// The dialog opens once the menu has gone, so the menu's own closing cannot dismiss it.
function openAfterMenu(dialog: "templates" | "import") {
  setTimeout(() => shellUi.getState().openDialog(dialog), 0);
}

export function Sidebar({ variant, onSaveAsTemplate }: { variant: "sidebar" | "drawer"; onSaveAsTemplate(b: Board): void }) {
  const theme = useAppStore((s) => s.theme);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const creating = shellUi((s) => s.creatingBoard);
  const version = useAppVersion();
  const other = theme === "light" ? "dark" : "light";
  useEffect(() => launchCheck(), []);
  const scroller = useRef<HTMLDivElement>(null);
  // In the drawer the first control gets focus on opening; a tooltip there would open with it and
  // take the first Escape, which must close the drawer.
  const tip = (text: string) => (variant === "sidebar" ? text : undefined);

  return (
    <nav aria-label="Sidebar" className={cn("flex h-full w-full flex-col bg-surface text-text-primary", variant === "sidebar" && "border-r border-border-light")}>
      <div className="flex h-[var(--header-height)] shrink-0 items-center gap-2 border-b border-border-light px-3">
        <Logo />
        <span className="font-display text-base font-semibold tracking-tight">Tobrel</span>
        <span className="flex-1" />
        <IconButton label="Keyboard shortcuts" tooltip={tip("Keyboard shortcuts")} onClick={() => shellUi.getState().openDialog("shortcuts")}>
          <KeyboardIcon size={16} aria-hidden />
        </IconButton>
        <IconButton label="Settings" tooltip={tip("Settings")} onClick={() => shellUi.getState().openDialog("settings")}>
          <SettingsIcon size={16} aria-hidden />
        </IconButton>
        <IconButton label={`Theme: switch to ${other} mode`} tooltip={tip(`Switch to ${other} mode`)} onClick={toggleTheme}>
          {theme === "light" ? <MoonIcon size={16} aria-hidden /> : <SunIcon size={16} aria-hidden />}
        </IconButton>
      </div>

      <div className="flex shrink-0 px-3 pb-2 pt-3">
        <Button variant="primary" size="md" className="flex-1 rounded-r-none" onClick={() => shellUi.getState().setCreatingBoard(true)}>
          <Plus size={16} aria-hidden />
          New Board
        </Button>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="primary" size="md" aria-label="More new board options" className="rounded-l-none border-l border-l-black/20 px-2">
              <ChevronDown size={16} aria-hidden />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem onSelect={() => openAfterMenu("templates")}>
              From Template
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => openAfterMenu("import")}>
              Import PureRef board…
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>

      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" data-testid="board-list">
        <BoardTree creating={creating} onCreateEnd={() => shellUi.getState().setCreatingBoard(false)} onSaveAsTemplate={onSaveAsTemplate} scroller={scroller} />
        <Slot name="teamBoards" />
        <Slot name="sharedWithMe" />
      </div>

      <div className="flex h-10 shrink-0 items-center gap-1 border-t border-border-light px-3 text-xs text-text-secondary">
        <span data-testid="app-version">{appVersionText(version)}</span>
        <UpdateCheckButton withTooltip={variant === "sidebar"} />
        <span className="flex-1" />
        <IconButton label="Help & Feedback" tooltip={tip("Help & Feedback")} onClick={() => shellUi.getState().openFeedback()} className="h-7 w-7">
          <HelpIcon size={15} aria-hidden />
        </IconButton>
      </div>
    </nav>
  );
}
