// The collaboration screens' place in the frame: the screens of the board menu, sidebar and settings
// slots (the composition root hands them to the frame), the frame's view of the team, and the
// dialogs those entries open.
import { useEffect } from "react";
import { teamBoardIdsStore } from "../accounts/realtime";
import { useSyncStore } from "../accounts/sync/syncStore";
import { useAutoSave } from "../frame/boards/autoSave";
import { shellUi } from "../frame/shell/shellUi";
import type { SlotTable } from "../frame/shell/slots";
import { useBoardStore } from "../board/boardStore";
import { useAutoRepublish } from "./publishing/autoRepublish";
import { useAdapters } from "../platform/AdapterProvider";
import { collabUi } from "./collabUi";
import { HistoryMenuEntry } from "./history/HistoryMenuEntry";
import { useSignedInUserId } from "./session";
import { SharedWithMeSection, ShareMenuEntry } from "./sharing/SharingEntries";
import { teamBoardClient } from "./team/teamClient";
import { AddToTeamConfirmation, RemoveFromTeamConfirmation } from "./team/TeamConfirmations";
import { TeamBoardsSection, TeamMenuEntries, TeamSettingsTab } from "./team/TeamEntries";
import { refreshTeamId, TEAM_BOARDS_POLL_MS, useTeam, useTeamBoards, useTeamId } from "./team/teamHooks";
import { teamShared } from "./team/teamShared";
import { laterScreen } from "../frame/kit/laterScreen";

// The dialogs and the publication lists open on request: their chunks come after the first screen.
const ShareDialog = laterScreen(() => import("./sharing/ShareDialog").then((m) => m.ShareDialog));
const PublishDialog = laterScreen(() => import("./publishing/PublishDialog").then((m) => m.PublishDialog));
const VersionHistoryDialog = laterScreen(() => import("./history/VersionHistoryDialog").then((m) => m.VersionHistoryDialog));
const TeamPanel = laterScreen(() => import("./team/TeamPanel").then((m) => m.TeamPanel));
const PublicationList = laterScreen(() => import("./publishing/PublicationLists").then((m) => m.PublicationList));

function TeamFeed() {
  const userId = useSignedInUserId();
  useEffect(() => {
    void refreshTeamId(userId);
  }, [userId]);
  const teamId = useTeamId() ?? null;
  const { team, isAdmin } = useTeam(teamId, userId);
  const { teamBoards, reload } = useTeamBoards(teamId, isAdmin, TEAM_BOARDS_POLL_MS);
  useEffect(() => {
    teamShared.setState({ teamId, teamName: team?.name ?? null, isAdmin, teamBoards, reload: () => void reload() });
    // The realtime list subscription follows the team's boards.
    const ids = teamBoards.map((b) => b.boardId);
    const prev = teamBoardIdsStore.getState().ids;
    if (ids.length !== prev.length || ids.some((id, i) => id !== prev[i])) teamBoardIdsStore.setState({ ids });
  }, [teamId, team?.name, isAdmin, teamBoards, reload]);
  return null;
}

function MyPublications() {
  return <PublicationList scope="mine" />;
}

// Follows the open board's pushed edits with its publication.
function AutoRepublish() {
  const boardId = useBoardStore((s) => s.currentBoard?.cloudId ?? null);
  const editToken = useAutoSave((s) => s.savedGeneration);
  const pushToken = useSyncStore((s) => s.pushedSyncCycles);
  const enabled = useSignedInUserId() !== null;
  useAutoRepublish({ boardId, editToken, pushToken, enabled });
  return null;
}

const COLLAB_SLOTS: SlotTable = {
  share: ShareMenuEntry,
  sharedWithMe: SharedWithMeSection,
  versionHistory: HistoryMenuEntry,
  teamEntries: TeamMenuEntries,
  teamBoards: TeamBoardsSection,
  publishedBoards: MyPublications,
};
const TEAM_ADMIN_SLOTS: SlotTable = { ...COLLAB_SLOTS, settingsTeam: TeamSettingsTab };

// The Team tab is there only for a team admin (as the team feed last saw the team).
export function useCollabSlots(): SlotTable {
  return teamShared((s) => !!s.teamId && s.isAdmin) ? TEAM_ADMIN_SLOTS : COLLAB_SLOTS;
}

export function CollabHost() {
  const ui = collabUi();
  const { storage } = useAdapters();
  const teamId = teamShared((s) => s.teamId);
  const close = (patch: Parameters<typeof ui.set>[0]) => (o: boolean) => !o && ui.set(patch);
  const afterTeamChange = () => teamShared.getState().reload();
  return (
    <>
      <TeamFeed />
      {ui.share && (
        <ShareDialog
          open
          onOpenChange={close({ share: null })}
          boardId={ui.share.boardId}
          boardName={ui.share.name}
          publishSection={
            <PublishDialog
              boardId={ui.share.boardId}
              boardName={ui.share.name}
              synced={!!ui.share.synced}
              onTeamPublications={() => {
                ui.set({ share: null });
                shellUi.getState().openDialog("settings", "team");
              }}
            />
          }
        />
      )}
      {ui.history && (
        <VersionHistoryDialog open onOpenChange={close({ history: null })} boardId={ui.history.boardId} boardName={ui.history.name} source={storage} />
      )}
      {ui.teamPanel && teamId && (
        <TeamPanel
          open
          onOpenChange={close({ teamPanel: false })}
          teamId={teamId}
          publications={<PublicationList scope="team" teamId={teamId} isTeamAdmin />}
        />
      )}
      <AutoRepublish />
      {ui.addToTeam && teamId && (
        <AddToTeamConfirmation
          name={ui.addToTeam.name}
          onClose={() => ui.set({ addToTeam: null })}
          run={() => teamBoardClient.createTeamBoard(teamId, ui.addToTeam!.cloudId).finally(afterTeamChange)}
        />
      )}
      {ui.removeFromTeam && teamId && (
        <RemoveFromTeamConfirmation
          name={ui.removeFromTeam.name}
          isOwnBoard={ui.removeFromTeam.isOwnBoard}
          canRestore={ui.removeFromTeam.canRestore}
          onClose={() => ui.set({ removeFromTeam: null })}
          run={() => teamBoardClient.softDeleteBoard(teamId, ui.removeFromTeam!.cloudId).finally(afterTeamChange)}
        />
      )}
    </>
  );
}
