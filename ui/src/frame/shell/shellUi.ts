// The frame's own screen state: which dialog is open, inline board creation, the feedback form's
// starting draft.
import { create } from "zustand";
import type { FeedbackDraft } from "../feedback/feedback";

export type FrameDialog = "settings" | "shortcuts" | "templates" | "import" | "feedback" | null;

export interface ShellUiState {
  dialog: FrameDialog;
  settingsTab: string | null;
  creatingBoard: boolean;
  feedbackInitial: Partial<FeedbackDraft>;
  openDialog(d: Exclude<FrameDialog, null>, tab?: string): void;
  closeDialog(): void;
  openFeedback(initial?: Partial<FeedbackDraft>): void;
  setCreatingBoard(on: boolean): void;
}

export const shellUi = create<ShellUiState>()((set) => ({
  dialog: null,
  settingsTab: null,
  creatingBoard: false,
  feedbackInitial: {},
  openDialog: (dialog, tab) => set({ dialog, settingsTab: tab ?? null }),
  closeDialog: () => set({ dialog: null }),
  openFeedback: (initial = {}) => set({ dialog: "feedback", feedbackInitial: initial }),
  setCreatingBoard: (creatingBoard) => set({ creatingBoard }),
}));
