// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { buildPreviewModel, countsLine, previewLabel, viewBoxOf } from "./previewModel";
import { VersionHistoryDialog } from "./VersionHistoryDialog";
import type { SnapshotSource } from "./useVersionHistory";

afterEach(cleanup);

const row = (i: number, extra: Record<string, unknown> = {}) => ({
  element_type: "note",
  x: i * 10,
  y: 0,
  width: 10,
  height: 10,
  rotation: 0,
  z_index: i,
  ...extra,
});
const rows = (n: number) => Array.from({ length: n }, (_, i) => row(i));

describe("preview model", () => {
  it.each([
    ["version 3", { version: 3, elements: [] }],
    ["no element list", { version: 2, elements: {} }],
    ["not an object", "payload"],
  ])("%s gives no model", (_, payload) => expect(buildPreviewModel(payload)).toBeNull());

  it("draws the 500 highest of 700 and says so", () => {
    const m = buildPreviewModel({ version: 2, elements: rows(700).reverse() })!;
    expect(m.boxes).toHaveLength(500);
    expect(Math.min(...m.boxes.map((b) => b.z))).toBe(200);
    expect(previewLabel(m)).toBe("Layout of this version: 700 items, showing 500");
  });

  it("counts two connectors without drawing them", () => {
    const m = buildPreviewModel({ version: 1, elements: [row(0, { element_type: "connector" }), row(1, { element_type: "connector" })] })!;
    expect(m.bounds).toBeNull();
    expect(countsLine(m)).toBe("2 connectors");
  });

  it("keeps one far-away element of 60 out of the bounds", () => {
    const m = buildPreviewModel({ version: 2, elements: [...rows(59), row(59, { x: 1e6 })] })!;
    expect(m.bounds!.maxX).toBeLessThan(1000);
    const [, , w] = viewBoxOf(m.bounds!);
    expect(w).toBeLessThan(1000);
  });

  it("draws width 0 but not width -5, and counts unknown rows as other items", () => {
    const m = buildPreviewModel({ version: 2, elements: [row(0, { width: 0 }), row(1, { width: -5 }), { element_type: "sticker" }, null] })!;
    expect(m.boxes.map((b) => b.z)).toEqual([0]);
    expect(m.drawableCount).toBe(1);
    expect(countsLine(m)).toBe("2 notes \u00b7 2 other items");
  });
});

function source(payloads: Record<string, unknown>): SnapshotSource {
  return {
    listBoardSnapshots: async () => [
      { id: "v1", createdAt: "2026-12-10T09:30:00Z", elementCount: 3, imageCount: 1, expiresAt: "2027-01-09T09:30:00Z" },
      { id: "v2", createdAt: "2026-12-11T09:30:00Z", elementCount: 2, imageCount: 0, expiresAt: "2027-01-10T09:30:00Z" },
      { id: "v3", createdAt: "not a date", elementCount: 1, imageCount: 0, expiresAt: "" },
    ],
    getBoardSnapshot: async (id) => ({ id, payload: payloads[id] }),
  };
}

describe("version history dialog", () => {
  it("lists versions with their counts and opens one preview at a time", async () => {
    render(
      <VersionHistoryDialog
        open
        onOpenChange={() => {}}
        boardId="cloud-1"
        boardName="Moods"
        source={source({
          v1: { version: 2, elements: [row(0), row(1, { element_type: "image" }), row(2, { element_type: "connector" })] },
          v2: { version: 3, elements: [] },
        })}
      />,
    );
    expect(screen.getByText("History of Moods")).toBeTruthy();
    await screen.findAllByTestId("version-entry");
    expect(screen.getByText(/^3 items · 1 image · available until/)).toBeTruthy();
    expect(screen.getByText("not a date")).toBeTruthy();
    const [first, second] = screen.getAllByRole("button", { name: "Preview" });
    fireEvent.click(first);
    expect((await screen.findByRole("img")).getAttribute("aria-label")).toBe("Layout of this version: 3 items");
    expect(screen.getByText("1 image \u00b7 1 note \u00b7 1 connector")).toBeTruthy();
    fireEvent.click(second);
    expect(await screen.findByText("Preview not available right now.")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Preview" })).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Hide preview" }).getAttribute("aria-expanded")).toBe("true");
  });

  it("shows a failed list with Try again, and the empty text after it loads", async () => {
    let fail = true;
    const src: SnapshotSource = {
      listBoardSnapshots: async () => {
        if (fail) throw new Error("Server said no");
        return [];
      },
      getBoardSnapshot: async () => null,
    };
    render(<VersionHistoryDialog open onOpenChange={() => {}} boardId="cloud-1" source={src} />);
    expect((await screen.findByRole("alert")).textContent).toContain("Server said no");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.getByText(/^No earlier versions yet/)).toBeTruthy());
    expect(screen.getByText("Version history")).toBeTruthy();
  });
});
