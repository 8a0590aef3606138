import { DesktopClipboardAdapter } from "./adapters/clipboard";
import { DesktopStorageAdapter } from "./adapters/desktopStorage";
import { normaliseDragEvent } from "./adapters/dragDrop";
import { DesktopImageStorageAdapter } from "./adapters/imageStorage";
import { openUrl } from "./adapters/url";
import { createErrorCopyMapper, errorMessageOf } from "./errors";
import { setLogSink } from "./logger";
import { installFakeBridge } from "./testing/fakeBridge";

const fake = installFakeBridge();
beforeEach(() => {
  fake.reset();
  setLogSink(() => {});
});

describe("openUrl", () => {
  it.each([
    ["file:///etc/passwd", "Invalid URL protocol: Only http:, https:, mailto: are allowed", 0],
    ["", "Invalid URL: URL must be a non-empty string", 0],
    ["mailto:a@b.c", null, 1],
    ["https://example.org/help", null, 1],
  ])("%s", async (url, error, calls) => {
    fake.handle("plugin:opener|open_url", () => null);
    const run = openUrl(url);
    if (error) await expect(run).rejects.toThrow(error);
    else await run;
    expect(fake.callsTo("plugin:opener|open_url")).toHaveLength(calls);
  });
});

describe("error helpers", () => {
  it.each([
    ["plain text", "boom", "boom"],
    ["an error", new Error("bad"), "bad"],
    ["a name and message", { name: "X", message: "m" }, "m"],
    ["an error field", { error: "e" }, "e"],
    ["anything else", 42, "An unknown error occurred"],
  ])("errorMessageOf of %s", (_w, value, text) => {
    expect(errorMessageOf(value)).toBe(text);
  });

  it("maps codes first, then exact server messages", () => {
    const map = createErrorCopyMapper(
      [
        { code: "expired", copy: "The link expired." },
        { serverMessage: "Share not found", copy: "That share is gone." },
      ],
      "Please try again.",
    );
    expect([map({ code: "expired" }), map("Share not found"), map("Share not found!"), map({ code: "other" })]).toEqual([
      "The link expired.",
      "That share is gone.",
      "Please try again.",
      "Please try again.",
    ]);
  });
});

describe("adapters", () => {
  it("answers null quietly for an empty clipboard and decodes an image", async () => {
    fake.fail("plugin:clipboard-manager|read_text", "Clipboard is empty", 1);
    await expect(new DesktopClipboardAdapter().readText()).resolves.toBeNull();
    const bytes = new Uint8Array([2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8]);
    fake.handle("plugin:clipboard-manager|read_image", () => bytes.buffer);
    const img = await new DesktopClipboardAdapter().readImage();
    expect([img?.width, img?.height, img?.rgbaData.length]).toEqual([2, 1, 8]);
  });

  it("sends image bytes with their headers and reads the snake_case reply", async () => {
    fake.handle("save_image", () => ({ id: "i1", path: "i1.png", width: 4, height: 3, thumbnail_path: "i1_thumb.webp", pending_optimization: true }));
    const r = await new DesktopImageStorageAdapter().saveImage("i1", new Uint8Array([1]), { imageFormat: "webp" });
    expect(r).toEqual({ id: "i1", path: "i1.png", width: 4, height: 3, thumbnailPath: "i1_thumb.webp", pendingOptimization: true });
    expect(fake.callsTo("save_image")[0]).toMatchObject({
      bytes: true,
      headers: { "x-image-id": "i1", "x-image-format": "webp", "x-background-conversion": "false" },
    });
    await expect(new DesktopImageStorageAdapter().saveImage("i1", new Uint8Array([1]), { imageFormat: "gif" as "webp" })).rejects.toThrow(
      "imageFormat must be one of: original, webp",
    );
  });

  it("never reads a failed shared-board lookup as ownership of someone else's board", async () => {
    const adapter = new DesktopStorageAdapter({ isOwnBoard: (id) => id === "mine" });
    // The sharing commands are not built yet: the lookup fails.
    await expect(adapter.getBoardAccessLevel("mine")).resolves.toBe("owner");
    await expect(adapter.getBoardAccessLevel("theirs")).resolves.toBe("viewer");
    fake.handle("get_shared_with_me_boards", () => [{ boardId: "theirs", boardName: "T", accessLevel: "edit", sharedAt: "t" }]);
    await expect(adapter.getBoardAccessLevel("theirs")).resolves.toBe("editor");
    await expect(adapter.listBoardSnapshots("mine")).resolves.toEqual([]);
  });

  it.each([
    ["drag-enter", { paths: ["/a.png"], position: { x: 1, y: 2 } }, { type: "enter", paths: ["/a.png"], position: { x: 1, y: 2 } }],
    ["drag-over", { position: { x: 3, y: 4 } }, { type: "over", position: { x: 3, y: 4 } }],
    ["drag-drop", { paths: [], position: { x: 0, y: 0 } }, { type: "drop", paths: [], position: { x: 0, y: 0 } }],
    ["drag-leave", null, { type: "leave" }],
    ["drag-over", { position: "x" }, null],
  ])("normalises %s", (name, payload, event) => {
    expect(normaliseDragEvent(name, payload)).toEqual(event);
  });
});
