// The user's team, its data and its boards. The team id is looked up once per signed-in user and
// shared; the team and its boards are loaded per screen and after every action.
import { useCallback, useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { errorMessageOf } from "../../platform/errors";
import { invoke } from "../../platform/bridge";
import { hasAdminRights, teamBoardClient, teamClient, type TeamBoard, type TeamData, type TeamBoardClient, type TeamClient } from "./teamClient";

// undefined while unknown (not looked up yet, or the lookup failed); null for no team.
export const teamIdStore = create<{ teamId: string | null | undefined; forUser: string | null }>()(() => ({ teamId: undefined, forUser: null }));

let lookup = 0;
export async function refreshTeamId(userId: string | null): Promise<void> {
  const mine = ++lookup;
  if (!userId) {
    teamIdStore.setState({ teamId: null, forUser: null });
    return;
  }
  if (teamIdStore.getState().forUser !== userId) teamIdStore.setState({ teamId: undefined, forUser: userId });
  try {
    const id = await invoke("get_user_team_id");
    if (mine === lookup) teamIdStore.setState({ teamId: id ? id : null, forUser: userId });
  } catch (e) {
    if (mine === lookup) console.error("[useTeamId] Failed to fetch team membership:", e);
  }
}

export function useTeamId(): string | null | undefined {
  return teamIdStore((s) => s.teamId);
}

// An action on the team, followed by a reload whether it worked or not; its failure goes on to
// the caller.
function useActThenReload(teamId: string | null | undefined, load: () => Promise<void>) {
  return useCallback(
    async (run: (teamId: string) => Promise<unknown>) => {
      if (!teamId) return;
      try {
        await run(teamId);
      } finally {
        void load();
      }
    },
    [teamId, load],
  );
}

const NO_TEAM: TeamData = { team: null, members: [], pendingInvites: 0, seats: null };

export function useTeam(teamId: string | null | undefined, userId: string | null, client: TeamClient = teamClient) {
  // The team's parts arrive and are cleared together.
  const [data, setData] = useState<TeamData>(NO_TEAM);
  const [error, setError] = useState<string | null>(null);
  const [isLoading, setLoading] = useState(false);
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    if (!teamId) {
      setData(NO_TEAM);
      setError(null);
      return;
    }
    setLoading(true);
    try {
      const d = await client.getTeam(teamId);
      if (mine !== generation.current) return;
      setData(d);
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorMessageOf(e, "Failed to fetch team data"));
      setData(NO_TEAM);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [teamId, client]);

  useEffect(() => {
    void load();
  }, [load]);

  const { team, members, pendingInvites, seats } = data;
  const me = members.find((m) => m.userId === userId);
  const isAdmin = !!me && hasAdminRights(me.role);
  const act = useActThenReload(teamId, load);
  return {
    team,
    members,
    pendingInvites,
    seats,
    error,
    isLoading,
    isAdmin,
    reload: load,
    inviteMember: (email: string) => act((t) => client.inviteMember(t, email)),
    removeMember: (id: string) => act((t) => client.removeMember(t, id)),
    promoteToAdmin: (id: string) => act((t) => client.promoteToAdmin(t, id)),
    demoteFromAdmin: (id: string) => act((t) => client.demoteFromAdmin(t, id)),
    updateTeamName: (name: string) => act((t) => client.updateTeam(t, name)),
  };
}

export const TEAM_BOARDS_POLL_MS = 30_000;

export function useTeamBoards(teamId: string | null | undefined, isAdmin: boolean, pollMs: number | null, client: TeamBoardClient = teamBoardClient) {
  const [rows, setRows] = useState<TeamBoard[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [isLoading, setLoading] = useState(false);
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    if (!teamId) {
      setRows([]);
      setError(null);
      return;
    }
    setLoading(true);
    try {
      const list = await client.listTeamBoards(teamId);
      if (mine !== generation.current) return;
      setRows(list);
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorMessageOf(e, "Failed to fetch team boards"));
      setRows([]);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [teamId, client]);

  useEffect(() => {
    void load();
    if (!teamId || !pollMs) return;
    const timer = setInterval(() => void load(), pollMs);
    return () => clearInterval(timer);
  }, [load, teamId, pollMs]);

  const act = useActThenReload(teamId, load);
  return {
    teamBoards: rows.filter((r) => !r.deletedAt),
    trashedBoards: isAdmin ? rows.filter((r) => !!r.deletedAt) : [],
    error,
    isLoading,
    reload: load,
    createTeamBoard: (boardId: string) => act((t) => client.createTeamBoard(t, boardId)),
    softDeleteBoard: (boardId: string) => act((t) => client.softDeleteBoard(t, boardId)),
    restoreBoard: (boardId: string) => act((t) => client.restoreBoard(t, boardId)),
    hardDeleteBoard: (boardId: string) => act((t) => client.hardDeleteBoard(t, boardId)),
  };
}
