// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetOpenCounters } from "../kit/counters";
import { Checklist, checklistPlacement } from "./OnboardingHost";
import { onboardingStore } from "./onboardingStore";

const rect = (left: number, top: number) => () => ({ left, top, right: left, bottom: top, width: 0, height: 0, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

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
