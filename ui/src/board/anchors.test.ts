import { describe, expect, it } from "vitest";
import { anchorsOf, FACE_ANCHORS, SIDE_ANCHORS, snapToAnchor } from "./anchors";
import type { BoardElement } from "./schema";

const note = (extra: Partial<BoardElement> & Record<string, unknown>) =>
  ({ id: "n", type: "note", x: 0, y: 0, width: 200, height: 100, rotation: 0, zIndex: 0, title: "", content: "", ...extra }) as BoardElement;

describe("connector anchors", () => {
  it("images offer 12 + 48 + 225 anchors, notes 12, and top-4 is not offered", () => {
    expect(anchorsOf({ ...note({}), type: "image" } as unknown as BoardElement)).toHaveLength(285);
    expect(anchorsOf(note({}))).toHaveLength(12);
    expect(SIDE_ANCHORS).not.toContain("top-4");
    expect(FACE_ANCHORS).toContain("face-15-15");
  });

  it("snaps strictly nearer", () => {
    const a = note({ id: "a", x: 0, y: 0, width: 100, height: 100 });
    const b = note({ id: "b", x: 0, y: 0, width: 100, height: 100 });
    expect(snapToAnchor({ x: 52, y: 3 }, [a, b], 20)).toEqual({ element: a, anchor: "top-center" });
    expect(snapToAnchor({ x: 52, y: 30 }, [a], 20)).toBeNull();
  });
});
