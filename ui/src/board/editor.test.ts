import { describe, expect, it, vi } from "vitest";
import { createBoardStore } from "./boardStore";
import { createEditor } from "./editor";

describe("the editor's registry", () => {
  it("answers a slot's default until a feature fills it, the latest registration after, and the earlier one once that is disposed", () => {
    const editor = createEditor(createBoardStore());
    expect([editor.copy(), editor.offers("copy")]).toEqual([false, false]);
    const first = editor.register({ copy: () => true });
    const second = editor.register({ copy: () => false, hasClipboard: () => true });
    expect([editor.copy(), editor.hasClipboard()]).toEqual([false, true]);
    second();
    expect([editor.copy(), editor.hasClipboard(), editor.offers("hasClipboard")]).toEqual([true, false, false]);
    first();
    expect([editor.copy(), editor.offers("copy")]).toEqual([false, false]);
  });

  it("defaults built on other slots call the registered ones", async () => {
    const editor = createEditor(createBoardStore());
    const calls: string[] = [];
    editor.register({
      copy: () => (calls.push("copy"), true),
      paste: () => void calls.push("paste"),
      uploadImageAt: async (file) => {
        if (file.name === "bad.png") throw new Error("refused");
        calls.push(file.name);
        return null;
      },
    });
    editor.duplicate();
    const batch = editor.startUploadBatch(2);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await editor.uploadImagesAt([new File(["x"], "a.png"), new File(["x"], "bad.png")], () => ({ x: 0, y: 0 }), batch)).toBe(0);
    expect(errors).toHaveBeenCalledWith("Failed to upload image 2:", expect.any(Error));
    errors.mockRestore();
    expect(calls).toEqual(["copy", "paste", "a.png"]);
    expect(batch).toEqual({ count: 2, failed: 1 });
  });
});
