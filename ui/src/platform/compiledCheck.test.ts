import { z } from "zod";
import { COMMANDS, PLUGIN_COMMANDS } from "./commands";
import { fastAccept } from "./compiledCheck";

const board = { id: "b", name: "n", createdAt: "t", updatedAt: "t" };
const values: unknown[] = [
  null, undefined, 0, 1.5, -1, NaN, "", "x", true, [], {}, [board], [{ id: 3 }], board,
  { ...board, parentId: null, syncVersion: 2, extra: { a: 1 } }, { ...board, syncVersion: 1.5 }, { ...board, isTemplate: "yes" },
  { board, elements: [{ id: "e", type: "note" }] }, { board, elements: [{ id: "e" }] }, { board, elements: [], viewport: { zoom: 1, panX: 0, panY: 0 } },
  { supported: true, reason: null }, { supported: false }, { supported: "no" }, { isAuthenticated: false }, ["a", "b"], ["a", 1],
  { id: "i", path: "p", width: 1, height: 2, thumbnail_path: null }, [{ boardId: "b", boardName: "n", accessLevel: "edit", sharedAt: "t" }],
];

// The compiled check never passes what the schema library refuses, and passes what it accepts
// unchanged wherever it covers the schema.
describe("compiled reply checks agree with the schema library", () => {
  const schemas = [...Object.entries(COMMANDS).map(([n, d]) => [n, d.reply] as const), ...Object.entries(PLUGIN_COMMANDS)];
  it.each(schemas)("%s", (_name, schema) => {
    for (const v of values) {
      const lib = (schema as z.ZodType).safeParse(v);
      if (fastAccept(schema as z.ZodType, v)) {
        expect(lib.success, JSON.stringify(v)).toBe(true);
        expect(lib.data).toEqual(v);
      }
    }
  });

  it("covers the board list", () => {
    expect(fastAccept(COMMANDS.list_boards.reply, [board])).toBe(true);
    expect(fastAccept(COMMANDS.get_board.reply, { board, elements: [] })).toBe(true);
  });
});
