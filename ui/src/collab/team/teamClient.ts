// The team and team-board commands, and their replies read into the screens' shapes. A reply is
// {success, data}; anything missing reads as empty rather than failing the screen.
import { invoke } from "../../platform/bridge";

export interface Team {
  id: string;
  name: string;
  ownerId: string;
  settings: unknown;
  storageUsed: number | null;
  storageLimit: number | null;
  createdAt: string;
}

export interface Member {
  userId: string;
  role: string;
  status: string;
  displayName: string | null;
  email: string | null;
  joinedAt: string | null;
}

export interface Seats {
  limit: number;
  active: number;
  pending: number;
}

export interface TeamData {
  team: Team | null;
  members: Member[];
  pendingInvites: number;
  seats: Seats | null;
}

export interface TeamBoard {
  boardId: string;
  teamId: string;
  accessLevel: string;
  sharedBy: string | null;
  sharedAt: string | null;
  deletedAt: string | null;
  deletedBy: string | null;
  scheduledPermanentDeleteAt: string | null;
  board: { id: string; name: string | null; ownerId: string | null; settings: unknown; createdAt: string | null; updatedAt: string | null } | null;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function dataOf(reply: unknown): unknown {
  return obj(reply)?.data ?? null;
}

export const hasAdminRights = (role: string) => role === "admin" || role === "owner";

export function readTeamData(reply: unknown): TeamData {
  const d = obj(dataOf(reply)) ?? {};
  const t = obj(d.team);
  const team: Team | null = t
    ? {
        id: text(t.id) ?? "",
        name: text(t.name) ?? "",
        ownerId: text(t.owner_id) ?? "",
        settings: t.settings ?? null,
        storageUsed: num(t.storage_used),
        storageLimit: num(t.storage_limit),
        createdAt: text(t.created_at) ?? "",
      }
    : null;
  const members = (Array.isArray(d.members) ? d.members : []).flatMap((m): Member[] => {
    const r = obj(m);
    if (!r || !text(r.user_id)) return [];
    return [
      {
        userId: text(r.user_id)!,
        role: text(r.role) ?? "member",
        status: text(r.status) ?? "active",
        displayName: text(r.display_name),
        email: text(r.email),
        joinedAt: text(r.joined_at),
      },
    ];
  });
  // Invitations come as a count or as the list of them; seats as active and pending, or as the
  // seats used in all.
  const pendingInvites = Array.isArray(d.pending_invites) ? d.pending_invites.length : (num(d.pending_invites) ?? 0);
  const s = obj(d.seats);
  let seats: Seats | null = null;
  if (s && num(s.limit) !== null) {
    const pending = num(s.pending) ?? pendingInvites;
    const active = num(s.active) ?? Math.max(0, (num(s.used) ?? pending) - pending);
    seats = { limit: num(s.limit)!, active, pending };
  }
  return { team, members, pendingInvites, seats };
}

export function readTeamBoards(reply: unknown): TeamBoard[] {
  const d = dataOf(reply);
  return (Array.isArray(d) ? d : []).flatMap((row): TeamBoard[] => {
    const r = obj(row);
    if (!r || !text(r.board_id)) return [];
    const b = obj(r.board);
    return [
      {
        boardId: text(r.board_id)!,
        teamId: text(r.team_id) ?? "",
        accessLevel: text(r.access_level) ?? "edit",
        sharedBy: text(r.shared_by),
        sharedAt: text(r.shared_at),
        deletedAt: text(r.deleted_at),
        deletedBy: text(r.deleted_by),
        scheduledPermanentDeleteAt: text(r.scheduled_permanent_delete_at),
        board: b
          ? {
              id: text(b.id) ?? text(r.board_id)!,
              name: text(b.name),
              ownerId: text(b.owner_id),
              settings: b.settings ?? null,
              createdAt: text(b.created_at),
              updatedAt: text(b.updated_at),
            }
          : null,
      },
    ];
  });
}

export class TeamClient {
  async getTeam(teamId: string): Promise<TeamData> {
    return readTeamData(await invoke("get_team", { teamId }));
  }
  inviteMember(teamId: string, email: string) {
    return invoke("invite_team_member", { teamId, email: email.trim() });
  }
  removeMember(teamId: string, userId: string) {
    return invoke("remove_team_member", { teamId, userId });
  }
  promoteToAdmin(teamId: string, userId: string) {
    return invoke("promote_team_member", { teamId, userId });
  }
  demoteFromAdmin(teamId: string, userId: string) {
    return invoke("demote_team_member", { teamId, userId });
  }
  updateTeam(teamId: string, name: string) {
    return invoke("update_team_name", { teamId, name: name.trim() });
  }
}

export class TeamBoardClient {
  async listTeamBoards(teamId: string): Promise<TeamBoard[]> {
    return readTeamBoards(await invoke("list_team_boards", { teamId }));
  }
  createTeamBoard(teamId: string, boardId: string) {
    return invoke("create_team_board", { teamId, boardId });
  }
  softDeleteBoard(teamId: string, boardId: string) {
    return invoke("soft_delete_team_board", { teamId, boardId });
  }
  restoreBoard(teamId: string, boardId: string) {
    return invoke("restore_team_board", { teamId, boardId });
  }
  hardDeleteBoard(teamId: string, boardId: string) {
    return invoke("hard_delete_team_board", { teamId, boardId });
  }
}

export const teamClient = new TeamClient();
export const teamBoardClient = new TeamBoardClient();
