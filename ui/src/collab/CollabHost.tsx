// The collaboration screens' place in the frame: it fills the board menu and sidebar slots and
// holds the dialogs those entries open.
import { useEffect } from "react";
import { registerSlot } from "../frame/shell/slots";
import { useAdapters } from "../platform/AdapterProvider";
import { collabUi } from "./collabUi";
import { HistoryMenuEntry } from "./history/HistoryMenuEntry";
import { VersionHistoryDialog } from "./history/VersionHistoryDialog";
import { ShareDialog } from "./sharing/ShareDialog";
import { SharedWithMeSection, ShareMenuEntry } from "./sharing/SharingEntries";

export function CollabHost() {
  useEffect(() => {
    const stops = [registerSlot("share", ShareMenuEntry), registerSlot("sharedWithMe", SharedWithMeSection), registerSlot("versionHistory", HistoryMenuEntry)];
    return () => stops.forEach((s) => s());
  }, []);
  const share = collabUi((s) => s.share);
  const history = collabUi((s) => s.history);
  const { storage } = useAdapters();
  return (
    <>
      {share && (
        <ShareDialog open onOpenChange={(o) => !o && collabUi.getState().set({ share: null })} boardId={share.boardId} boardName={share.name} />
      )}
      {history && (
        <VersionHistoryDialog open onOpenChange={(o) => !o && collabUi.getState().set({ history: null })} boardId={history.boardId} boardName={history.name} source={storage} />
      )}
    </>
  );
}
