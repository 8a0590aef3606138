import type { z } from "zod";
import { DesktopStorageAdapter } from "./adapters/desktopStorage";
import { invoke, subscribeSafely } from "./bridge";
import { BYTES_BODY, COMMANDS, PLUGIN_COMMANDS } from "./commands";
import { setLogSink, type LogLevel } from "./logger";
import { rawBridge } from "./rawBridge";
import { Storage } from "./storage";
import { fixtureCommand, PLUGIN_GRANTS, type ArgKindName } from "./testing/commandTable";
import { installFakeBridge } from "./testing/fakeBridge";

const fake = installFakeBridge();
const lines: [LogLevel, string][] = [];
beforeEach(() => {
  fake.reset();
  lines.length = 0;
  setLogSink((level, line) => lines.push([level, line]));
});

const BOARD = { id: "0b6f3c1e-8f1a-4c55-9d1e-2a7b9f0c4d11", name: "Moods", createdAt: "t", updatedAt: "t" };

describe("validated storage and the desktop adapter", () => {
  it("refuses a bad board id before any command, while the adapter passes it on", async () => {
    await expect(Storage.getBoard("../x")).rejects.toThrow(/^Invalid board ID: /);
    expect(fake.calls).toHaveLength(0);
    await expect(new DesktopStorageAdapter().getBoard("../x")).rejects.toBeDefined();
    expect(fake.callsTo("get_board").map((c) => c.args)).toEqual([{ boardId: "../x" }]);
  });

  it("answers the save command's boolean", async () => {
    fake.handle("save_board", () => false);
    await expect(new DesktopStorageAdapter().saveBoard({ board: BOARD, elements: [] })).resolves.toBe(false);
  });

  it("logs a migration failure twice and re-raises it unchanged", async () => {
    fake.fail("list_boards", "Data migration failed: disk full");
    await expect(Storage.listBoards()).rejects.toBe("Data migration failed: disk full");
    expect(lines.filter(([l]) => l === "error").map(([, t]) => t.replace(/^\S+ /, ""))).toEqual([
      "[ERROR] [Storage] Data migration failed. Please check logs or restore from backup.",
      '[ERROR] [Storage] Failed to list boards "Data migration failed: disk full"',
    ]);
  });
});

describe("the fake bridge refuses what the dispatcher and the shell refuse", () => {
  it.each([
    ["an unknown name", "open_everything", {}, "Command open_everything not found"],
    [
      "a missing key",
      "save_elements_patch",
      { board: BOARD, changed: [] },
      "invalid args `removedIds` for command `save_elements_patch`: command save_elements_patch missing required key removedIds",
    ],
    ["an ill-typed key", "get_board", { boardId: 3 }, "invalid args `boardId` for command `get_board`: invalid type: integer `3`, expected a string"],
    [
      "an ill-typed record",
      "save_board",
      { boardData: "x" },
      'invalid args `boardData` for command `save_board`: invalid type: string "x", expected struct BoardData',
    ],
    [
      "a list item of the wrong type",
      "save_elements_patch",
      { board: BOARD, changed: [], removedIds: ["a", 1.5] },
      "invalid args `removedIds` for command `save_elements_patch`: invalid type: floating point `1.5`, expected a string",
    ],
    [
      "bytes to a command that reads keys",
      "get_board",
      new Uint8Array([1, 2]),
      "invalid args `boardId` for command `get_board`: command get_board expected a value for key boardId but the IPC call used a bytes payload",
    ],
    [
      "a plugin command outside the grants",
      "plugin:window|set_size",
      {},
      "plugin:window|set_size not allowed. Command not found or not granted to this window",
    ],
  ])("%s", async (_what, name, args, text) => {
    await expect(rawBridge().invoke(name, args)).rejects.toBe(text);
  });

  it("lets a granted plugin command and null optional keys through", async () => {
    await expect(rawBridge().invoke("plugin:log|log", { level: 4, message: "m" })).resolves.toBeNull();
    fake.handle("update_board_parent", () => null);
    await expect(rawBridge().invoke("update_board_parent", { boardId: "b", parentId: null })).resolves.toBeNull();
  });

  it("records order and the number of calls in flight", async () => {
    fake.delay("list_boards", 5);
    await Promise.all([invoke("list_boards"), invoke("list_boards")]);
    expect(fake.calls.map((c) => [c.order, c.inFlightAtStart])).toEqual([
      [1, 0],
      [2, 1],
    ]);
    expect(fake.maxInFlight).toBe(2);
  });
});

describe("typed client", () => {
  it("refuses a reply that fails its schema, logs it and hands nothing on", async () => {
    fake.handle("list_boards", () => [{ id: 3 }]);
    const error = await invoke("list_boards").catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toMatch(/^Unexpected reply from list_boards: at 0\.id: /);
    expect(lines.some(([l, t]) => l === "error" && t.includes("Unexpected reply from list_boards"))).toBe(true);
  });

  it("keeps record keys it does not name", async () => {
    fake.handle("list_boards", () => [{ ...BOARD, futureField: 1 }]);
    await expect(invoke("list_boards")).resolves.toEqual([{ ...BOARD, futureField: 1 }]);
  });
});

describe("subscribeSafely", () => {
  it("removes a listener whose unsubscribe came before the subscription", async () => {
    const stop = subscribeSafely(() => rawBridge().listen("image-optimized", () => {}));
    stop();
    stop();
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.listenerCount("image-optimized")).toBe(0);
  });

  it("hands a failed start to onError", async () => {
    const seen: unknown[] = [];
    subscribeSafely(
      () => Promise.reject("no"),
      (e) => seen.push(e),
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(["no"]);
  });
});

// Every command of the typed map against the back end's table.
function kindOf(schema: z.ZodType): { kind: ArgKindName; optional: boolean } {
  let s = schema as unknown as { def: { type: string; innerType?: unknown; element?: unknown } };
  let optional = false;
  while (s.def.type === "optional" || s.def.type === "nullable") {
    optional = true;
    s = s.def.innerType as typeof s;
  }
  const t = s.def.type;
  if (t === "string") return { kind: "text", optional };
  if (t === "boolean") return { kind: "boolean", optional };
  if (t === "number") return { kind: "u64", optional };
  if (t === "object") return { kind: "record", optional };
  if (t === "array") {
    const item = (s.def.element as typeof s).def.type;
    return { kind: item === "string" ? "textList" : "recordList", optional };
  }
  return { kind: "json", optional };
}

describe("the command map matches the back end's command table", () => {
  it.each(Object.entries(COMMANDS))("%s", (name, def) => {
    const cmd = fixtureCommand(name);
    expect(cmd, `${name} is not in the command table`).toBeDefined();
    if (def.args === BYTES_BODY) {
      expect(cmd!.args.map((a) => a.kind)).toEqual(["wholeRequest"]);
      return;
    }
    const shape = (def.args as z.ZodObject).shape as Record<string, z.ZodType>;
    const ours = Object.entries(shape).map(([key, s]) => ({ key, ...kindOf(s) }));
    expect(ours).toEqual(cmd!.args.map((a) => ({ key: a.key, kind: a.kind, optional: a.optional })));
    expect(COMMANDS[name as keyof typeof COMMANDS].reply).toBeDefined();
  });

  it("names only granted plugin commands", () => {
    for (const name of Object.keys(PLUGIN_COMMANDS)) expect(PLUGIN_GRANTS.has(name), name).toBe(true);
  });
});
