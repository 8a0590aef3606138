// The boards controller and what belongs to it: AutoSave, the navigation history, the local-change
// signal, the start-up image collection and the close hand-off.
export {
  boardsController,
  createBoardsController,
  BoardNotWrittenError,
  type AutoOpenState,
  type BoardsController,
  type BoardsControllerEnv,
  type CreateBoardOptions,
  type SaveOutcome,
} from "./controller";
export {
  autoSaveStore,
  createAutoSaveStore,
  flushBeforeRestart,
  startAutoSave,
  useAutoSave,
  AUTO_SAVE_DELAY_MS,
  type AutoSaveHandle,
  type AutoSaveOptions,
  type AutoSaveState,
} from "./autoSave";
export { boardNavigationHistory, createBoardNavigationHistory, useBoardNavigationHistory, type BoardNavigationState } from "./navigationHistory";
export { localChanges, createLocalChanges, type LocalChangesState } from "./localChanges";
export { patchDiff, saveBaseOf, type SaveBase } from "./saveBase";
export { scheduleImageCleanup, runImageCleanup } from "./imageCleanup";
export { installCloseHandoff, CLOSE_HANDLER } from "./closeHandoff";
export { watchGridSettings } from "./gridWatcher";
