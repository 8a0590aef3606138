// Reply shapes of upsert_board_atomic. The procedure answers {id, sync_version}; callers see the
// bare version unless a test asks for another shape (the readers the client must cope with).
import { raw } from "./reply.ts";
import { rpcShapers } from "./rest.ts";

const shapes: Record<string, (v: number, id: string, written: number) => string> = {
  number: (v) => String(v),
  string: (v) => JSON.stringify(String(v)),
  rowArray: (v) => JSON.stringify([{ sync_version: v }]),
  object: (v) => JSON.stringify({ sync_version: v }),
  named: (v) => JSON.stringify({ upsert_board_atomic: v }),
  withCount: (v, _id, n) => JSON.stringify({ elements_written: n, sync_version: v }),
  withId: (v, id) => JSON.stringify({ id, sync_version: v }),
  emptyArray: () => "[]",
  emptyObject: () => "{}",
  fraction: (v) => `${v}.5`,
  tooBig: () => "3000000000",
  nullFirst: (v) => `[null,${v}]`,
  notJson: (v) => `sync_version=${v}`,
};

export const upsertReplyShapes = Object.keys(shapes);

rpcShapers.set("upsert_board_atomic", (body, input, tenant) => {
  const r = JSON.parse(body) as { id: string; sync_version: number };
  // A create under an id of the stand-in's choosing must tell the caller that id.
  const mode = tenant.settings.upsertReply ?? (tenant.settings.serverAssignedId ? "withId" : "number");
  const shape = shapes[mode] ?? shapes.number;
  const written = Array.isArray(input.p_elements) ? input.p_elements.length : 0;
  return raw(200, shape(r.sync_version, r.id, written), [["Content-Type", "application/json; charset=utf-8"]]);
});
