// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button } from "./Button";
import { Input } from "./controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "./Dialog";
import { canvasToScreen, clamp, screenToCanvas } from "./canvasCoords";
import { isOpen, registerOpen, resetOpenCounters, useIsOpen, type OpenKind } from "./counters";
import { menuTriggerOf } from "./focus";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./Menu";
import { ToastService } from "../../platform/toasts";
import { Toaster } from "./Toaster";

afterEach(() => {
  vi.useRealTimers();
  ToastService.dismissAll();
  resetOpenCounters();
});

describe("toasts", () => {
  it("ends a success toast at 4 s and keeps errors and duration 0 until dismissed", () => {
    vi.useFakeTimers();
    render(<Toaster />);
    act(() => {
      ToastService.success("Saved", "Board saved");
      ToastService.error("Failed", "Could not save");
      ToastService.info("Note", undefined, 0);
    });
    act(() => vi.advanceTimersByTime(0));
    expect(screen.getByText("Board saved")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3999));
    expect(ToastService.active().map((t) => t.title)).toEqual(["Saved", "Failed", "Note"]);
    act(() => vi.advanceTimersByTime(1));
    expect(ToastService.active().map((t) => t.title)).toEqual(["Failed", "Note"]);
    act(() => vi.advanceTimersByTime(56000));
    expect(ToastService.active().map((t) => t.title)).toEqual(["Failed", "Note"]);
    // The toaster has let it go (it only plays its exit animation).
    const li = screen.queryByText("Board saved")?.closest("li");
    expect(li?.getAttribute("data-removed")).toBe("true");
    expect(screen.getByText("Could not save").closest("li")?.getAttribute("data-removed")).toBe("false");
  });

  it.each([
    ["info", 5000],
    ["warning", 6000],
  ] as const)("ends %s toasts after %i ms", (type, ms) => {
    vi.useFakeTimers();
    const id = ToastService[type]("t");
    vi.advanceTimersByTime(ms - 1);
    expect(ToastService.active().some((t) => t.id === id)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(ToastService.active().some((t) => t.id === id)).toBe(false);
  });
});

describe("open counters", () => {
  it.each([
    ["dialog", 150],
    ["menu", 120],
    ["tip", 200],
  ] as [OpenKind, number][])("%s lingers %i ms after closing", (kind, ms) => {
    vi.useFakeTimers();
    const release = registerOpen(kind);
    expect(isOpen(kind)).toBe(true);
    release();
    release();
    expect(isOpen(kind)).toBe(false);
    vi.advanceTimersByTime(ms - 1);
    expect(isOpen(kind, true)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(isOpen(kind, true)).toBe(false);
  });

  it("a reader mounted while a dialog's linger runs sees it end", () => {
    vi.useFakeTimers();
    function Reader() {
      return <p>{useIsOpen("dialog", true) ? "held" : "free"}</p>;
    }
    registerOpen("dialog")();
    vi.advanceTimersByTime(100);
    render(<Reader />);
    expect(screen.getByText("held")).toBeTruthy();
    act(() => vi.advanceTimersByTime(51));
    expect(screen.getByText("free")).toBeTruthy();
  });
});

describe("kit", () => {
  it("a loading button shows the spinner instead of its icon and cannot be clicked", () => {
    const click = vi.fn();
    render(
      <Button loading icon={<span data-testid="icon" />} onClick={click}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    fireEvent.click(button);
    expect(click).not.toHaveBeenCalled();
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId("icon")).toBeNull();
    expect(button.querySelector(".tb-spin")).not.toBeNull();
  });

  it("runs a dialog item of the open menu after it closed, whatever row menu rendered since", async () => {
    const opened: string[] = [];
    let bump = () => {};
    function Rows() {
      const [n, setN] = useState(0);
      bump = () => setN(n + 1);
      return ["a", "b"].map((row) => (
        <DropdownMenu key={row}>
          <DropdownMenuTrigger>{`Options for ${row}`}</DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem opensDialog onSelect={() => opened.push(`${row} ${n}`)}>
              Remove
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      ));
    }
    render(<Rows />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Options for a" }), { key: "Enter" });
    // A poll re-renders the whole list, the other row's menu last.
    act(() => bump());
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
    // The menu's focus scope hands focus back on the next turn.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(opened).toEqual(["a 1"]);
  });

  // Enter confirms what a dialog is for: the control it names (its primary action), else its
  // field (the proposed text selected); else the library's first control, the close button. An
  // unnamed primary action is not focused: in a choice that matters Enter must not pick it.
  it.each([
    ["field", true, false, "INPUT"],
    ["named primary action", true, true, "Save"],
    ["close button", false, false, "Close"],
  ] as const)("a dialog opens its focus on its %s", (_case, field, named, focused) => {
    const confirmed = vi.fn();
    render(
      <Dialog open>
        <DialogContent aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Save as</DialogTitle>
            <DialogClose />
          </DialogHeader>
          <DialogBody>{field && <Input aria-label="Name" defaultValue="Mood board Template" />}</DialogBody>
          <DialogFooter>
            <Button>Cancel</Button>
            <Button variant="primary" data-initial-focus={named ? "" : undefined} onClick={confirmed}>
              Save
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>,
    );
    const active = document.activeElement as HTMLElement;
    expect(active.tagName === "INPUT" ? "INPUT" : (active.getAttribute("aria-label") ?? active.textContent)).toBe(focused);
    if (active instanceof HTMLInputElement) expect([active.selectionStart, active.selectionEnd]).toEqual([0, "Mood board Template".length]);
    if (focused === "Save") {
      fireEvent.click(active);
      expect(confirmed).toHaveBeenCalledTimes(1);
    }
  });

  it("finds the trigger of a nested menu through the labelling references", () => {
    document.body.innerHTML = `
      <button id="t1">More</button>
      <div role="menu" aria-labelledby="t1"><div id="t2" role="menuitem">Arrange</div>
        <div role="menu" aria-labelledby="t2"><div id="item" role="menuitem">Align</div></div>
      </div>`;
    expect(menuTriggerOf(document.getElementById("item"))?.id).toBe("t1");
    expect(menuTriggerOf(document.getElementById("t1"))).toBeNull();
  });

  it("converts between screen and canvas points", () => {
    const rect = { x: 10, y: 20, width: 200, height: 100 };
    const v = { zoom: 2, panX: 5, panY: -3 };
    const c = screenToCanvas(150, 90, rect, v);
    expect(c).toEqual({ x: 25, y: 7 });
    expect(canvasToScreen(c.x, c.y, rect, v)).toEqual({ x: 150, y: 90 });
    expect([clamp(NaN, 1, 2), clamp(5, 1, 2), clamp(-1, 0, 3)]).toEqual([0, 2, 0]);
  });
});
