// The window's layout: the banner slot, the shell area (sidebar slot and the content column of
// header, canvas, footer and toolbar), then the overlays. Narrow windows get the drawer and the
// fit button instead of the sidebar and footer; compact mode hides sidebar and header. The dialogs
// come in a chunk asked for once the board list has been painted.
import { Dialog as DialogPrimitive } from "radix-ui";
import { lazy, Suspense, useEffect, useState } from "react";
import { useBoardStore } from "../board/boardStore";
import type { Board } from "../platform/schemas";
import { treeEditing } from "../frame/boardList/BoardTree";
import { isOpen, useCountWhileOpen } from "../frame/kit/counters";
import { useIsNarrow } from "../frame/kit/hooks";
import { appStore, useAppStore } from "../frame/stores/appStore";
import { UpdateNotices } from "../frame/updater/UpdateNotices";
import { CanvasSlot } from "./CanvasSlot";
import { loadDialogs, useLaterParts } from "./later";
import { FitButton } from "../frame/shell/FitButton";
import { CompactBar, Footer } from "../frame/shell/Footer";
import { Header } from "../frame/shell/Header";
import { shellUi } from "../frame/shell/shellUi";
import { Sidebar } from "../frame/shell/Sidebar";
import { Slot } from "../frame/shell/slots";
import { Tooltip, TooltipContent, TooltipTrigger } from "../frame/kit/controls";
import { CollapseLeftIcon, ExpandRightIcon } from "../frame/kit/icons";

const ShellDialogs = lazy(loadDialogs);

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable;
}

function Drawer({ open, onSaveAsTemplate }: { open: boolean; onSaveAsTemplate(b: Board): void }) {
  useCountWhileOpen("dialog", open);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={(o) => appStore.getState().setSidebarOpen(o)}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay asChild>
          <button
            type="button"
            aria-label="Close sidebar"
            className="fixed inset-0 z-[150] bg-black/50"
            onClick={() => appStore.getState().setSidebarOpen(false)}
          />
        </DialogPrimitive.Overlay>
        <DialogPrimitive.Content
          aria-label="Board navigation"
          aria-describedby={undefined}
          data-testid="sidebar-drawer"
          className="tb-drawer fixed inset-y-0 left-0 z-[151] w-[288px] max-w-[85vw] shadow-float outline-none"
        >
          <DialogPrimitive.Title className="sr-only">Board navigation</DialogPrimitive.Title>
          <Sidebar variant="drawer" onSaveAsTemplate={onSaveAsTemplate} />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export function Shell() {
  const narrow = useIsNarrow();
  const compact = useAppStore((s) => s.compactMode);
  const sidebarOpen = useAppStore((s) => s.sidebarOpen);
  const hasBoard = useBoardStore((s) => s.currentBoard !== null);
  const later = useLaterParts();
  const [templateOf, setTemplateOf] = useState<Board | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Compact mode and the other editor keys are the shortcut table's.
      if (e.defaultPrevented) return;
      if (e.key === "?" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (treeEditing.active || shellUi.getState().creatingBoard || isOpen("dialog") || isTextField(document.activeElement)) return;
        e.preventDefault();
        shellUi.getState().openDialog("shortcuts");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const showSidebarSlot = !narrow;
  return (
    <div
      data-platform="desktop"
      className="tb-shell flex h-dvh w-full flex-col overflow-hidden bg-canvas text-text-primary"
      style={{ padding: "env(safe-area-inset-top) env(safe-area-inset-right) env(safe-area-inset-bottom) env(safe-area-inset-left)" }}
    >
      <Slot name="banner" />
      <div className="flex min-h-0 flex-1">
        {showSidebarSlot && (
          <div
            className="relative flex shrink-0 transition-[width] duration-200"
            style={{ width: !compact && sidebarOpen ? "var(--sidebar-width)" : 0 }}
            inert={compact || undefined}
            aria-hidden={compact || undefined}
            hidden={compact}
            data-testid="sidebar-slot"
          >
            <div className="h-full w-full overflow-hidden">{sidebarOpen && <Sidebar variant="sidebar" onSaveAsTemplate={setTemplateOf} />}</div>
            {!compact && (
              <Tooltip>
                <TooltipTrigger asChild>
                  <button
                    type="button"
                    aria-label={sidebarOpen ? "Collapse sidebar" : "Expand sidebar"}
                    onClick={() => appStore.getState().toggleSidebar()}
                    className="absolute -right-3 top-1/2 z-[20] flex h-10 w-3 -translate-y-1/2 items-center justify-center rounded-r-md border border-l-0 border-border-light bg-surface text-text-tertiary hover:text-text-primary"
                  >
                    {sidebarOpen ? <CollapseLeftIcon size={12} aria-hidden /> : <ExpandRightIcon size={12} aria-hidden />}
                  </button>
                </TooltipTrigger>
                <TooltipContent>{sidebarOpen ? "Collapse sidebar" : "Expand sidebar"}</TooltipContent>
              </Tooltip>
            )}
          </div>
        )}
        <div className="flex min-w-0 flex-1 flex-col" data-testid="shell-content">
          <div inert={compact || undefined} aria-hidden={compact || undefined} hidden={compact}>
            <Header />
          </div>
          <CanvasSlot />
          {compact ? <CompactBar /> : hasBoard && !narrow ? <Footer /> : null}
          <Slot name="elementToolbar" />
        </div>
      </div>
      {narrow && !compact && <Drawer open={sidebarOpen} onSaveAsTemplate={setTemplateOf} />}
      {narrow && hasBoard && <FitButton />}
      <UpdateNotices />
      <Slot name="initialSyncOverlay" />
      {later && (
        <Suspense fallback={null}>
          <ShellDialogs templateOf={templateOf} onTemplateClosed={() => setTemplateOf(null)} />
        </Suspense>
      )}
    </div>
  );
}
