// Boards other people share with the signed-in user, for the sidebar's "Shared with me" section.
import { useCallback, useEffect, useRef, useState } from "react";
import type { z } from "zod";
import { loadSharedBoardDocument } from "../../frame/shell/sharedBoard";
import { invoke } from "../../platform/bridge";
import type { SharedWithMeBoardSchema } from "../../platform/schemas";
import { useSignedInUserId } from "../session";

export type SharedWithMeBoard = z.output<typeof SharedWithMeBoardSchema> & { ownerEmail?: string | null; ownerName?: string | null };

export function useSharedWithMeBoards() {
  const userId = useSignedInUserId();
  const [sharedBoards, setSharedBoards] = useState<SharedWithMeBoard[]>([]);
  const [isLoading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadingSharedBoardId, setLoadingId] = useState<string | null>(null);
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    if (!userId) {
      setSharedBoards([]);
      setError(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const reply = await invoke("get_shared_with_me_boards");
      if (mine !== generation.current) return;
      setSharedBoards(Array.isArray(reply) ? (reply as SharedWithMeBoard[]) : []);
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      console.error("Failed to fetch shared boards:", e);
      setSharedBoards([]);
      setError(e instanceof Error && e.message ? e.message : typeof e === "string" && e ? e : "Failed to load shared boards");
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [userId]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const loadSharedBoard = useCallback(async (boardId: string) => {
    setLoadingId(boardId);
    try {
      return await loadSharedBoardDocument(boardId);
    } finally {
      setLoadingId((id) => (id === boardId ? null : id));
    }
  }, []);

  return { sharedBoards, isLoading, error, refresh, loadSharedBoard, loadingSharedBoardId };
}
