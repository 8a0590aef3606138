// @vitest-environment jsdom
// The footer's pin button: one name, pressed while pinned, dimmed and marked disabled while
// pinning is unknown or unsupported, and a click then still says why.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastService } from "../../platform/toasts";
import { windowPinStore, type PinSupport } from "../stores/windowPinStore";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { PinButton } from "./Footer";

installFakeBridge();
afterEach(() => ToastService.dismissAll());

describe("the pin button", () => {
  it.each<[string, PinSupport | null, boolean, string, string | null, boolean, string]>([
    ["unknown", null, false, "false", "true", true, "Still checking whether this window can be kept on top"],
    ["not on Wayland", { supported: false, reason: "wayland" }, false, "false", "true", true, "Not available on Wayland; use your window manager's keep-above"],
    ["not here, stored as pinned", { supported: false, reason: "x" }, true, "false", "true", true, "Keeping the window on top is not available here"],
    ["supported", { supported: true, reason: null }, false, "false", null, false, ""],
    ["pinned", { supported: true, reason: null }, true, "true", null, false, ""],
  ])("%s", async (_n, support, applied, pressed, disabled, dimmed, toast) => {
    windowPinStore.setState({ support, applied, busy: false, toggle: async () => (support === null ? "checking" : support.supported ? "pinned" : "unsupported") });
    render(<PinButton />);
    const button = screen.getByRole("button", { name: "Keep window on top" });
    expect(button.getAttribute("aria-pressed")).toBe(pressed);
    expect(button.getAttribute("aria-disabled")).toBe(disabled);
    expect(button.classList.contains("opacity-50")).toBe(dimmed);
    await act(async () => {
      fireEvent.click(button);
    });
    const infos = ToastService.active().filter((t) => t.type === "info").map((t) => t.title);
    expect(infos).toEqual(toast ? [toast] : []);
  });
});
