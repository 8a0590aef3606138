// Channel names and row filters of the realtime subscriptions. Ids come from the board list and
// from backend replies; only ids of the plain id alphabet go into a name or a filter, because a
// comma or a parenthesis would change what an "in.(…)" filter selects.

// 32-bit FNV-1a over the UTF-16 code units, as an unsigned number.
export function fnv1a32(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

const ID_RULE = /^[A-Za-z0-9_-]{1,100}$/;

export function isChannelId(id: unknown): id is string {
  return typeof id === "string" && ID_RULE.test(id);
}

// The ids as they are sorted and joined for a list channel, and the key that names it.
export function listKey(ids: readonly string[]): string {
  const joined = [...ids].sort().join("|");
  if (joined.length <= 200) return joined;
  return "fnv1a-" + fnv1a32(joined).toString(16).padStart(8, "0");
}

export const channelNames = {
  boardsOfUser: (userId: string) => `tobrel:desktop:boards:user:${userId}`,
  boardsInList: (ids: readonly string[]) => `tobrel:desktop:boards:list:${listKey(ids)}`,
  elementsOfBoard: (userId: string, boardId: string) => `tobrel:desktop:elements:user:${userId}:board:${boardId}`,
  presence: (boardId: string) => `tobrel:presence:board:${boardId}`,
  broadcast: (boardId: string) => `tobrel:broadcast:board:${boardId}`,
};

export const filters = {
  boardsOfUser: (userId: string) => `user_id=eq.${userId}`,
  boardsInList: (ids: readonly string[]) => `id=in.(${[...ids].sort().join(",")})`,
  elementsOfBoard: (boardId: string) => `board_id=eq.${boardId}`,
};
