// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import type { LinkElement } from "../../board/schema";
import { HexColorDialog, LinkEditorModal } from "./EditorDialogs";
import { formOfLink, linkPatch, previewTooLarge, saveTitle, savedHex, typedHex, updateSwatchColor, validateLink } from "./logic";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const base = { rotation: 0, zIndex: 1 };
const link = (over: object = {}) => ({ id: "l", type: "link", x: 0, y: 0, width: 300, height: 100, ...base, linkType: "board", label: "New Link", ...over }) as LinkElement;
const el = (id: string) => boardStore.getState().elements.find((e) => e.id === id);
afterEach(() => {
  cleanup();
  boardStore.getState().clearBoard();
});

describe("the colour rules", () => {
  it.each([
    ["abc", "#aabbcc"],
    ["  #ABC ", "#aabbcc"],
    ["#A1B2C3D4", "#a1b2c3d4"],
    ["abcd", null],
    ["#12345", null],
    ["", null],
  ])("%j → %s", (typed, saved) => {
    const hex = typedHex(typed);
    expect(hex ? savedHex(hex) : null).toBe(saved);
  });

  it("the dialog saves #aabbcc for abc and keeps Save disabled for abcd; a missing swatch raises", () => {
    const onSave = vi.fn();
    render(<HexColorDialog open color="#000000" onSave={onSave} onClose={() => {}} />);
    const field = screen.getByLabelText("Hex color value");
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field, { target: { value: "abcd" } });
    expect(save).toHaveProperty("disabled", true);
    expect(screen.getByText("Enter a valid hex color (e.g. #FF0000, #f00)")).toBeTruthy();
    fireEvent.change(field, { target: { value: "abc" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSave).toHaveBeenCalledWith("#aabbcc");
    expect(() => updateSwatchColor(boardStore, "none", "#fff")).toThrow("Swatch with id none not found");
  });
});

describe("the link rules", () => {
  it.each([
    ["a data: address", { linkType: "url", url: "data:text/html,x" }, { url: "Please enter a valid URL (e.g., https://example.com)" }],
    ["a blank address", { linkType: "url", url: "  " }, { url: "URL is required" }],
    ["mailto", { linkType: "url", url: "mailto:a@example.org" }, {}],
    ["a board link without target", { linkType: "board" }, { targetBoardId: "Please select a target board" }],
    ["a blank label", { label: " ", targetBoardId: "x" }, { label: "Label is required" }],
  ] as const)("%s", (_n, over, errors) => {
    expect(validateLink({ ...formOfLink(link()), ...over })).toEqual(errors);
  });

  it("switching a web link to a board link drops its address; an icon preview is stored as icon:", () => {
    const f = { ...formOfLink(link({ linkType: "url", url: "https://a.example" })), linkType: "board" as const, targetBoardId: "t", previewType: "icon" as const, icon: "star" };
    expect(linkPatch(f)).toEqual({ linkType: "board", label: "New Link", url: undefined, targetBoardId: "t", previewImageSrc: "icon:star" });
    expect(previewTooLarge(600_000)).toEqual({ title: "Image too large", message: "File is 586KB. Maximum allowed size is 500KB." });
    expect(previewTooLarge(512_000)).toBeNull();
  });

  it("only the current board gives a disabled choice, and Save asks for a target", () => {
    const onSave = vi.fn();
    render(<LinkEditorModal link={link()} boards={[{ id: "b", name: "b" }]} currentBoardId="b" onSave={onSave} onClose={() => {}} />);
    const choice = screen.getByTestId("link-target") as HTMLSelectElement;
    expect(choice.disabled).toBe(true);
    expect(choice.options[0].textContent).toBe("No other boards available");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByTestId("error-targetBoardId").textContent).toBe("Please select a target board");
    expect(onSave).not.toHaveBeenCalled();
  });

  it("the filter narrows the boards and clears a target it leaves out", () => {
    render(<LinkEditorModal link={link({ targetBoardId: "y" })} boards={[{ id: "x", name: "Alpha" }, { id: "y", name: "Beta" }, { id: "b", name: "b" }]} currentBoardId="b" onSave={() => {}} onClose={() => {}} />);
    const choice = screen.getByTestId("link-target") as HTMLSelectElement;
    expect(choice.options[0].textContent).toBe("Select a board... (2 available)");
    fireEvent.change(screen.getByLabelText("Filter boards"), { target: { value: "alp" } });
    expect(choice.value).toBe("");
    fireEvent.change(screen.getByLabelText("Filter boards"), { target: { value: "zzz" } });
    expect(choice.options[0].textContent).toBe("No boards match filter");
  });
});

describe("titles", () => {
  it("a title on a to-do list in a column moves the children below down by 28 and grows the column", () => {
    const col = { id: "c", type: "column", x: 0, y: 0, width: 300, height: 200, ...base, title: "C", children: ["t", "n"], padding: 16, titleFontSize: 18 };
    const todo = { id: "t", type: "todo", x: 16, y: 44, width: 268, height: 48, ...base, items: [{ id: "i", text: "a", completed: false }] };
    const note = { id: "n", type: "note", x: 16, y: 100, width: 268, height: 100, ...base, title: "", content: "x" };
    boardStore.getState().loadBoard({ board, elements: [col, todo, note] });
    saveTitle(boardStore, "t", "Plan");
    expect(el("t")).toMatchObject({ title: "Plan", height: 76, y: 44 });
    expect(el("n")!.y).toBe(128);
    expect(el("c")!.height).toBe(128 + 100 + 16);
    saveTitle(boardStore, "t", "");
    expect(el("t")).not.toHaveProperty("title");
    expect(el("t")!.height).toBe(48);
  });
});

