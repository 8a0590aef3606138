// The people of a board as the back end reads them under the signed-in user's own rights: its
// owner, the people it is shared with and the active members of the teams that hold it, with
// their profiles' names. The channel service takes a presence key and entry, and a cursor's user
// id, from whichever window sends them, so live collaboration shows only these people, under these
// names. One list per board, shared by every hook on it; read again when the channel names
// someone the list lacks or a name it does not hold (a new share, a rename), at most every 10 s.
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import type { PresenceEntry } from "../../platform/adapters/realtimeTypes";
import { userColor } from "../../accounts/realtime/colors";

const log = createLogger("Presence");

// User id → the profile's display name ("" when it has none).
export type People = ReadonlyMap<string, string>;

export const PEOPLE_REFRESH_MS = 10_000;

interface Entry {
  people: People | null;
  loadedAt: number;
  loading: boolean;
  listeners: Set<(people: People | null) => void>;
}

const boards = new Map<string, Entry>();

async function read(boardId: string): Promise<People> {
  const rows = await invoke("list_board_collaborators", { boardId });
  return new Map(rows.map((r) => [r.userId, r.displayName ?? ""]));
}

function load(key: string, boardId: string, e: Entry): void {
  e.loading = true;
  e.loadedAt = Date.now();
  read(boardId).then(
    (people) => {
      e.loading = false;
      if (boards.get(key) !== e) return;
      e.people = people;
      for (const l of Array.from(e.listeners)) l(people);
    },
    (err) => {
      e.loading = false;
      // Without the list nobody else is shown: an unchecked entry could name anyone.
      log.warn("[Presence] the board's people could not be read; others on the board are not shown:", String(err));
    },
  );
}

// Follows the board's people (null until first read); answers the end of the watch.
export function watchPeople(userId: string, boardId: string, listener: (people: People | null) => void): () => void {
  const key = `${userId}\n${boardId}`;
  let e = boards.get(key);
  if (!e) {
    e = { people: null, loadedAt: 0, loading: false, listeners: new Set() };
    boards.set(key, e);
    load(key, boardId, e);
  }
  const entry = e;
  entry.listeners.add(listener);
  listener(entry.people);
  return () => {
    entry.listeners.delete(listener);
    if (entry.listeners.size === 0 && boards.get(key) === entry) boards.delete(key);
  };
}

// The channel named someone the list may not hold yet: read it again unless read lately.
export function askAgain(userId: string, boardId: string): void {
  const key = `${userId}\n${boardId}`;
  const e = boards.get(key);
  if (!e || e.loading || Date.now() - e.loadedAt < PEOPLE_REFRESH_MS) return;
  load(key, boardId, e);
}

// The entries of the board's people only, each under the profile's name (else the user id) and
// the colour of its id; whether any entry named someone the list lacks or another name.
export function checkedEntries(list: readonly PresenceEntry[], people: People | null): { shown: PresenceEntry[]; unknown: boolean } {
  const shown: PresenceEntry[] = [];
  let unknown = false;
  for (const e of list) {
    const name = people?.get(e.userId);
    if (name === undefined) {
      unknown = true;
      continue;
    }
    if (e.displayName !== (name || e.userId)) unknown = true;
    shown.push({ userId: e.userId, displayName: name || e.userId, color: userColor(e.userId), joinedAt: e.joinedAt });
  }
  return { shown, unknown };
}
