// @vitest-environment jsdom
// The page's import toasts in the real toaster: one spinner while an import runs, none once it has
// ended, however it ended.
import { act, render, waitFor } from "@testing-library/react";
import { toast as sonner } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastService } from "../../platform/toasts";
import { Toaster } from "../../frame/kit/Toaster";
import { DesktopImageStorageAdapter } from "../../platform/adapters/imageStorage";
import { Storage } from "../../platform/storage";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { createImportFlow } from "./importFlow";
import { PAGE_IMPORT_TOASTS } from "./importToasts";
import { readPureRefBoard } from "./read";
import { setSqlEngineLoader } from "./sqlEngine";
import { makePng } from "./testing/bytes";
import { writePur1 } from "./testing/writePur1";
import { testSqlEngine } from "./testing/writePur2";

beforeAll(() => setSqlEngineLoader(testSqlEngine));

// Loading toasts not dismissed, as the toaster keeps them, and as it draws them.
const open = () => sonner.getToasts().filter((t) => "type" in t && t.type === "loading").length;
const spinning = () => document.querySelectorAll('[data-sonner-toast][data-type="loading"]:not([data-removed="true"])').length;

// The toaster adds toasts after a timeout and removes them a frame or two later.
const settle = () => new Promise((resolve) => setTimeout(resolve, 60));

const board = () =>
  writePur1({
    entries: [{ png: makePng(2, 2, [1, 0, 0, 255]) }, { png: makePng(2, 2, [2, 0, 0, 255]) }],
    items: [
      { kind: "image", id: 1, z: 1 },
      { kind: "image", id: 2, z: 2, transform: { m11: 1, m12: 0, m21: 0, m22: 1, dx: 50, dy: 0 } },
    ],
  }).bytes;

let fake: FakeBridge;
let spinnersWhileStoring: number[];
beforeEach(() => {
  fake = installFakeBridge();
  spinnersWhileStoring = [];
  let n = 0;
  fake.handle("create_board", ({ name }) => ({
    id: `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`,
    name,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
  }));
  fake.handle("save_board", () => true);
  fake.handle("delete_board", () => null);
  fake.handle("save_image", (_a, call) => {
    const id = call.headers["x-image-id"];
    return { id, path: `images/${id}.png`, width: 2, height: 2, thumbnail_path: null, pending_optimization: false };
  });
});
// A dismissed toast leaves the toaster 200 ms later, on a timer of the toaster's own: waited for, so
// that none fires after the file's last test, once the page environment has gone.
afterEach(async () => {
  ToastService.dismissAll();
  await waitFor(() => expect(document.querySelectorAll("[data-sonner-toast]").length).toBe(0), { timeout: 3000 });
});

const images = new DesktopImageStorageAdapter();
const flow = (pickFile: () => Promise<string | null> = async () => null) =>
  createImportFlow({
    deps: () => ({
      read: readPureRefBoard,
      createBoard: (name, elements) => Storage.createBoard(name, undefined, { elements }),
      // Lets the toaster draw what it was given so far, then counts its spinners.
      saveImage: async (id, bytes, options) => {
        await settle();
        spinnersWhileStoring.push(open());
        return images.saveImage(id, bytes, options);
      },
      saveHints: () => ({ imageFormat: "original" }),
      newId: () => crypto.randomUUID(),
      encodePng: async () => makePng(),
    }),
    toasts: PAGE_IMPORT_TOASTS,
    reloadBoardList: async () => undefined,
    openBoard: async () => undefined,
    pickFile,
    readFile: async () => board(),
  });

describe("the import's loading toast", () => {
  it.each([
    ["a success", (f: ReturnType<typeof flow>) => f.importFile(board(), "a.pur"), true],
    ["a refusal", (f: ReturnType<typeof flow>) => f.importFile(makePng(), "png.pur"), false],
    [
      "a failed save",
      (f: ReturnType<typeof flow>) => {
        fake.fail("save_image", "disk full", 1);
        return f.importFile(board(), "a.pur");
      },
      false,
    ],
    ["a cancelled pick", (f: ReturnType<typeof flow>) => f.chooseFileAndImport(() => undefined), false],
    ["a chosen file", () => flow(async () => "/home/u/b.pur").chooseFileAndImport(() => undefined), true],
  ])("closes after %s", async (_name, run, ok) => {
    render(<Toaster />);
    const f = flow();
    let result: boolean | undefined;
    await act(async () => {
      result = await run(f);
      await settle();
    });
    expect(result).toBe(ok);
    expect(open()).toBe(0);
    await waitFor(() => expect(spinning()).toBe(0), { timeout: 2000 });
    // While images were stored, the one loading toast was updated rather than joined by another.
    for (const n of spinnersWhileStoring) expect(n).toBe(1);
  });

  it("leaves no spinner after five imports in a row", async () => {
    render(<Toaster />);
    const f = flow();
    await act(async () => {
      for (let i = 0; i < 5; i++) await f.importFile(i % 2 ? makePng() : board(), `b${i}.pur`);
      await settle();
    });
    expect(spinnersWhileStoring).toEqual([1, 1, 1, 1, 1, 1]);
    expect(open()).toBe(0);
    await waitFor(() => expect(spinning()).toBe(0), { timeout: 2000 });
  });
});
