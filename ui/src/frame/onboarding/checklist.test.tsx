// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetOpenCounters } from "../kit/counters";
import { Slot, SlotProvider } from "../shell/slots";
import { publish } from "./eventBus";
import { Checklist, checklistPlacement, HelpMenu, OnboardingHost } from "./OnboardingHost";
import { boardStore } from "../../board/boardStore";
import { onboardingStore } from "./onboardingStore";

const note = (id: string) => ({ id, type: "note", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 1, title: "", content: "" });

const rect = (left: number, top: number) => () =>
  ({ left, top, right: left, bottom: top, width: 0, height: 0, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

describe("getting started list placement", () => {
  it.each<[string, { left: number } | null, { top: number } | null, { left: number; bottom: number }]>([
    ["beside the sidebar and above the footer", { left: 240 }, { top: 768 }, { left: 256, bottom: 48 }],
    ["sidebar closed", { left: 0 }, { top: 768 }, { left: 16, bottom: 48 }],
    ["no footer (no board open)", { left: 240 }, null, { left: 256, bottom: 16 }],
    ["nothing known", null, null, { left: 16, bottom: 16 }],
  ])("%s", (_, content, footer, place) => {
    expect(checklistPlacement(content, footer, 800)).toEqual(place);
  });

  beforeEach(() => {
    resetOpenCounters();
    onboardingStore.setState({ welcomeCompleted: true, checklistDismissed: false, checklistShownAt: undefined, checklistBackfillSettled: true });
    Object.defineProperty(window, "innerHeight", { configurable: true, value: 800 });
  });
  afterEach(() => {
    cleanup();
    document.body.innerHTML = "";
  });

  it("sits on the shell's content column and footer, follows a resize and the footer going, and gives focus back on collapse", async () => {
    const content = document.createElement("div");
    content.dataset.testid = "shell-content";
    content.getBoundingClientRect = rect(240, 0);
    const footer = document.createElement("footer");
    footer.dataset.testid = "app-footer";
    footer.getBoundingClientRect = rect(240, 768);
    content.append(footer);
    const before = document.createElement("button");
    document.body.append(content, before);

    render(<Checklist />);
    const list = screen.getByTestId("checklist");
    expect([list.style.left, list.style.bottom]).toEqual(["256px", "48px"]);

    content.getBoundingClientRect = rect(0, 0);
    Object.defineProperty(window, "innerHeight", { configurable: true, value: 600 });
    footer.getBoundingClientRect = rect(0, 568);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect([list.style.left, list.style.bottom]).toEqual(["16px", "48px"]);

    // The footer leaves when the board closes: the column's children change, not its size.
    await act(async () => {
      footer.remove();
      await Promise.resolve();
    });
    expect(list.style.bottom).toBe("16px");

    before.focus();
    const collapse = screen.getByRole("button", { name: "Collapse the getting started list" });
    fireEvent.focus(collapse, { relatedTarget: before });
    collapse.focus();
    fireEvent.click(collapse);
    expect(document.activeElement).toBe(before);
    const pill = screen.getByRole("button", { name: "Open the getting started list" });
    expect([pill.style.left, pill.style.bottom]).toEqual(["16px", "16px"]);
  });
});

describe("Help, Getting started", () => {
  beforeEach(() => {
    resetOpenCounters();
    onboardingStore.setState({
      welcomeCompleted: true,
      checklistDismissed: true,
      checklistShownAt: "2026-01-01T00:00:00.000Z",
      checklistBackfillSettled: true,
      checklistExpandRequest: 0,
    });
    onboardingStore.getState().resetHintsSeen();
    // Two elements and an item added: two tips wait their turn (arrange, then add-search).
    boardStore.setState({ elements: [note("a"), note("b")] as never });
  });
  afterEach(() => {
    cleanup();
    document.body.innerHTML = "";
  });

  it("while tips wait their turn opens the list; they give way to it and come back when it closes", async () => {
    const toolbar = document.createElement("div");
    toolbar.dataset.testid = "toolbar";
    toolbar.getBoundingClientRect = () =>
      ({ left: 300, top: 60, right: 700, bottom: 100, width: 400, height: 40, x: 300, y: 60, toJSON: () => ({}) }) as DOMRect;
    document.body.append(toolbar);
    render(
      <SlotProvider slots={{ helpMenu: HelpMenu }}>
        <OnboardingHost />
        <Slot name="helpMenu" />
      </SlotProvider>,
    );
    await act(async () => publish("item.added", { boardId: "b1", elementType: "note" }));
    expect(screen.getByText("Got it")).toBeTruthy();
    expect(screen.queryByTestId("checklist")).toBeNull();

    fireEvent.pointerDown(screen.getByRole("button", { name: "Help" }), { button: 0, pointerType: "mouse" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Getting started" }));
    // Past the lingers after the menu closes and the tip goes away.
    await waitFor(() => expect(screen.getByTestId("checklist").textContent).toContain("Getting started"), { timeout: 2000 });
    await new Promise((r) => setTimeout(r, 400));
    expect(screen.queryByText("Got it")).toBeNull();
    expect(screen.getByTestId("checklist")).toBeTruthy();
    // Nothing was marked seen: closing the list brings back the tip that was up.
    fireEvent.click(screen.getByRole("button", { name: "Close the getting started list" }));
    await waitFor(() => expect(screen.getByText("Got it")).toBeTruthy());
    expect(onboardingStore.getState().hintsSeen.arrange).toBe(false);
  });
});
