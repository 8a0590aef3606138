// The collaboration screens' place in the frame: it fills the board menu and sidebar slots and
// holds the dialogs those entries open.
import { useEffect } from "react";
import { registerSlot } from "../frame/shell/slots";
import { collabUi } from "./collabUi";
import { ShareDialog } from "./sharing/ShareDialog";
import { SharedWithMeSection, ShareMenuEntry } from "./sharing/SharingEntries";

export function CollabHost() {
  useEffect(() => {
    const stops = [registerSlot("share", ShareMenuEntry), registerSlot("sharedWithMe", SharedWithMeSection)];
    return () => stops.forEach((s) => s());
  }, []);
  const share = collabUi((s) => s.share);
  return (
    <>
      {share && (
        <ShareDialog open onOpenChange={(o) => !o && collabUi.getState().set({ share: null })} boardId={share.boardId} boardName={share.name} />
      )}
    </>
  );
}
