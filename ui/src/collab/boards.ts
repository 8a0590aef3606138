// The local boards as the cloud knows them: a board's cloud id where it has one, else its id.
import { appStore } from "../frame/stores/appStore";
import type { Board } from "../platform/schemas";

export function cloudIdOf(board: Pick<Board, "id" | "cloudId">): string {
  return board.cloudId ?? board.id;
}

export function listedBoard(localId: string): Board | null {
  const { boards, templates } = appStore.getState();
  return boards.find((b) => b.id === localId) ?? templates.find((b) => b.id === localId) ?? null;
}

export function listedBoardWithCloudId(cloudId: string): Board | null {
  return appStore.getState().boards.find((b) => cloudIdOf(b) === cloudId) ?? null;
}
