// Start-up, in order: log forwarding, the fonts, the board list asked for beside the back end's
// settings, the realtime client (made with those settings), the adapters record, then, once the
// list is in, the root: development checks, the signed-in viewer, ErrorBoundary, AdapterProvider
// and App.
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { createDesktopAdapters, type PlatformAdapters } from "../platform/adapters";
import { prepareDesktopRealtime } from "../accounts/realtime";
import type { RealtimeAdapter } from "../platform/adapters/realtime";
import { AdapterProvider } from "../platform/AdapterProvider";
import { forwardLogsToShell } from "../platform/logForwarding";
import { hasShellBridge } from "../platform/rawBridge";
import { App } from "./App";
import { ErrorBoundary, type ReportProblemScreen } from "../frame/ErrorBoundary";
import { appStore } from "../frame/stores/appStore";
import { isAutomation, watchPolicyViolations } from "./automation";
import { alsoLater, loadDialogs, loadWorkspace } from "./later";
import { holdLaterScreens } from "../frame/kit/laterScreen";
import { ViewerProvider } from "../frame/viewer";
import { authViewer } from "../accounts/auth/authStore";
import { boardsController } from "../frame/boards";

// A board counts as the viewer's own when the list knows it and nobody else owns it.
function isOwnBoard(boardId: string): boolean {
  const { boards, templates } = appStore.getState();
  const board = boards.find((b) => b.id === boardId) ?? templates.find((b) => b.id === boardId);
  if (!board) return false;
  const owner = board.ownerId ?? board.userId;
  return !owner || owner === authViewer.id();
}

// The error screen's report button opens the feedback form over it (from the dialogs' chunk).
const FeedbackDialog = lazy(() => loadDialogs().then((m) => ({ default: m.FeedbackDialog })));
const reportProblem: ReportProblemScreen = (draft, onClose) => (
  <Suspense fallback={null}>
    <FeedbackDialog open onOpenChange={(open) => !open && onClose()} initial={draft} />
  </Suspense>
);

// How long the first render waits for the board list: past it, the frame is shown and the rows
// come when the reply does, as they would without the wait.
const LIST_WAIT_MS = 400;

export function setUp(realtime: RealtimeAdapter): PlatformAdapters {
  return createDesktopAdapters({ storage: { isOwnBoard }, realtime });
}

// The canvas draws text with these families; asking for them early saves a redraw.
function loadFonts(): void {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== "function") return;
  for (const font of ["16px Inter", "600 16px Outfit", "12px 'JetBrains Mono'"]) fonts.load(font).catch(() => {});
}

export async function start(root: HTMLElement): Promise<void> {
  watchPolicyViolations();
  holdLaterScreens();
  // The automation hook goes in with the parts asked for after the first screen, so the first
  // screen under automation loads what it loads for everyone.
  // With the board editor's chunk run first, a test's board opens with its editor at once.
  if (isAutomation()) alsoLater(() => void Promise.all([import("./testing"), loadWorkspace()]).then(([m]) => m.installTestHook()));
  if (hasShellBridge()) forwardLogsToShell();
  loadFonts();
  // The board list is asked for beside the back end's settings and awaited (for a bounded time)
  // before the first render, so its rows are in the first frame instead of a commit and a paint
  // after it.
  const listed = boardsController.askBoardList();
  const adapters = setUp(await prepareDesktopRealtime());
  await Promise.race([listed, new Promise((done) => setTimeout(done, LIST_WAIT_MS))]);
  document.documentElement.setAttribute("data-theme", appStore.getState().theme);
  createRoot(root).render(
    <StrictMode>
      <ViewerProvider viewer={authViewer}>
        <ErrorBoundary reportScreen={reportProblem}>
          <AdapterProvider adapters={adapters}>
            <App />
          </AdapterProvider>
        </ErrorBoundary>
      </ViewerProvider>
    </StrictMode>,
  );
}
