// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { createSettingsStore } from "../../frame/stores/settingsStore";
import { ToastService } from "../../platform/toasts";
import { AccountDataSection } from "./AccountDataSection";
import { DataLocationPanel } from "./DataLocationPanel";
import { daysLeft, EdgeFunctionClient, EdgeFunctionError, exportFileName } from "./edgeFunctions";
import { ImageOptimizationPanel } from "./ImagesSettings";
import { createBoardStore } from "../../board/boardStore";
import { isSilentChange } from "../../board/silentChanges";
import { startInitialImageSizeSync, storedEntry } from "./imageSizeSync";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  ToastService.dismissAll();
});

describe("account data rules", () => {
  const now = Date.parse("2025-03-09T12:00:00Z");
  it.each([
    ["36 hours ahead", new Date(now + 36 * 3600_000).toISOString(), 2],
    ["one minute ahead", new Date(now + 60_000).toISOString(), 1],
    ["past", new Date(now - 1).toISOString(), 0],
    ["not a date", "soon", 0],
  ])("days left with the cool-off end %s", (_, end, days) => expect(daysLeft(end, now)).toBe(days));

  it("names the export by the UTC date", () => {
    expect(exportFileName(new Date("2025-03-09T23:30:00-05:00"))).toBe("tobrel-data-export-2025-03-10.json");
    expect(exportFileName(new Date("2025-03-09T00:10:00Z"))).toBe("tobrel-data-export-2025-03-09.json");
  });

  it("turns only a REAUTH_REQUIRED failure into an EdgeFunctionError", async () => {
    const client = new EdgeFunctionClient();
    fake.fail("invoke_edge_function", "REAUTH_REQUIRED: Please sign in again to confirm.", 1);
    const e = await client.invoke({ functionName: "delete-my-data", body: "{}" }).catch((x) => x);
    expect(e).toBeInstanceOf(EdgeFunctionError);
    expect(e).toMatchObject({ code: "REAUTH_REQUIRED", message: "Please sign in again to confirm." });
    fake.fail("invoke_edge_function", "Incorrect password.", 1);
    expect(await client.invoke({ functionName: "delete-my-data", body: "{}" }).catch((x) => x)).toBe("Incorrect password.");
  });

  it.each([
    [{ initialImageSize: { value: "large", updatedAt: 5 } }, { value: "large", updatedAt: 5 }],
    [{ initialImageSize: { value: "large", updatedAt: -1 } }, null],
    [{ initialImageSize: { value: "huge", updatedAt: 5 } }, null],
    [{ initialImageSize: "large" }, null],
    [null, null],
  ])("stored preference %j", (prefs, entry) => expect(storedEntry(prefs)).toEqual(entry));
});

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

describe("initial image size sync", () => {
  function setUp(user: { id: string | null }, before?: (s: ReturnType<typeof createSettingsStore>) => void) {
    let t = 1000;
    const settings = createSettingsStore({ storage: () => memory(), now: () => ++t });
    before?.(settings);
    const listeners = new Set<() => void>();
    const stop = startInitialImageSizeSync({
      settings,
      userId: () => user.id,
      onUserChange: (l) => (listeners.add(l), () => listeners.delete(l)),
    });
    const switchTo = (id: string | null) => {
      user.id = id;
      listeners.forEach((l) => l());
    };
    return { settings, stop, switchTo };
  }

  it("keeps a choice of one account out of the next, then takes the next one's stored value", async () => {
    const stored: Record<string, unknown> = { b: { theme: "x", initialImageSize: { value: "small", updatedAt: 10 } } };
    fake
      .handle("get_account_preferences", ({ userId }) => stored[userId] ?? null)
      .handle("set_account_preferences", ({ userId, preferences }) => {
        stored[userId] = preferences;
        return null;
      });
    const { settings, stop, switchTo } = setUp({ id: "a" });
    settings.getState().setInitialImageSize("large");
    await vi.waitFor(() => expect(stored.a).toEqual({ initialImageSize: { value: "large", updatedAt: 1001 } }));
    expect(settings.getState().settings.initialImageSizeOwnerId).toBe("a");
    switchTo("b");
    await vi.waitFor(() =>
      expect(settings.getState().settings).toMatchObject({ initialImageSize: "small", initialImageSizeUpdatedAt: 10, initialImageSizeOwnerId: "b" }),
    );
    // The fall-back came first, and nothing of "a" was written into "b".
    expect(stored.b).toEqual({ theme: "x", initialImageSize: { value: "small", updatedAt: 10 } });
    settings.getState().setInitialImageSize("fit");
    await vi.waitFor(() => expect(stored.b).toEqual({ theme: "x", initialImageSize: { value: "fit", updatedAt: 1002 } }));
    stop();
  });

  it("falls back to medium for a second account without a stored value, and writes nothing", async () => {
    fake.handle("get_account_preferences", () => ({ initialImageSize: { value: "large", updatedAt: -1 } })).handle("set_account_preferences", () => null);
    // This computer last held the choice of account "a".
    const { settings, stop } = setUp({ id: "b" }, (s) => s.getState().applySyncedInitialImageSize("large", 7, "a"));
    await vi.waitFor(() => expect(fake.callsTo("get_account_preferences")).toHaveLength(1));
    expect(settings.getState().settings).toMatchObject({ initialImageSize: "medium", initialImageSizeUpdatedAt: 0, initialImageSizeOwnerId: "b" });
    expect(fake.callsTo("set_account_preferences")).toHaveLength(0);
    stop();
  });

  it("lets a newer round cancel an older one's result", async () => {
    vi.useFakeTimers();
    let n = 0;
    fake
      .handle("get_account_preferences", () =>
        ++n === 1 ? { initialImageSize: { value: "small", updatedAt: 999999 } } : { initialImageSize: { value: "fit", updatedAt: 1 } },
      )
      .handle("set_account_preferences", () => null)
      .delay("get_account_preferences", 100);
    const { settings, stop } = setUp({ id: "a" });
    settings.getState().setInitialImageSize("large");
    await vi.advanceTimersByTimeAsync(10);
    settings.getState().setInitialImageSize("fit");
    await vi.advanceTimersByTimeAsync(300);
    // The first round's newer stored value would have replaced the choice; it was dropped.
    expect(settings.getState().settings.initialImageSize).toBe("fit");
    expect(
      fake
        .callsTo("set_account_preferences")
        .map((c) => (c.args as { preferences: { initialImageSize: { value: string } } }).preferences.initialImageSize.value),
    ).toEqual(["fit"]);
    stop();
    vi.useRealTimers();
  });
});

function section() {
  const reauthenticate = vi.fn(async () => ({ success: true }));
  const cancelOAuth = vi.fn(async () => {});
  render(
    <AccountDataSection
      email="alice@standin.test"
      client={new EdgeFunctionClient()}
      reauthenticate={reauthenticate}
      cancelOAuth={cancelOAuth}
      now={() => new Date("2025-03-09T12:00:00Z")}
    />,
  );
  return { reauthenticate, cancelOAuth };
}

const statusReply = (confirmation: unknown) => JSON.stringify({ hasPendingDeletion: false, confirmation });

describe("account data section", () => {
  it.each([
    [false, "Cloud sync is not available in this build."],
    [true, "Sign in to manage your account data."],
  ])("signed out with a backend configured: %s", async (isConfigured, text) => {
    fake.handle("check_cloud_config", () => ({ isConfigured }));
    render(<AccountDataSection email={null} client={new EdgeFunctionClient()} reauthenticate={vi.fn()} cancelOAuth={vi.fn()} />);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("exports to the chosen path, and a cancelled dialog asks the server for nothing", async () => {
    const answers: (string | null)[] = [null, "/tmp/out/tobrel-data-export-2025-03-09.json"];
    fake
      .handle("invoke_edge_function", ({ functionName }) => (functionName === "export-my-data" ? '{"boards":[]}' : statusReply({ method: "password" })))
      .handle("pick_export_path", () => answers.shift())
      .handle("save_export_file", () => null);
    section();
    const button = await screen.findByRole("button", { name: "Export My Data" });
    fireEvent.click(button);
    await waitFor(() => expect(fake.callsTo("pick_export_path")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export My Data" }).hasAttribute("disabled")).toBe(false));
    expect(fake.callsTo("invoke_edge_function").map((c) => (c.args as { functionName: string }).functionName)).toEqual(["delete-my-data"]);
    fireEvent.click(screen.getByRole("button", { name: "Export My Data" }));
    await waitFor(() => expect(fake.callsTo("save_export_file")).toHaveLength(1));
    expect(fake.callsTo("pick_export_path")[1].args).toEqual({ defaultName: "tobrel-data-export-2025-03-09.json", extension: "json" });
    const saved = fake.callsTo("save_export_file")[0];
    expect(new TextDecoder().decode(saved.args as Uint8Array)).toBe('{"boards":[]}');
    await waitFor(() => expect(ToastService.active().map((t) => t.title)).toContain("Data export downloaded successfully"));
  });

  it("asks for the password before sending, and clears it after a refusal", async () => {
    fake.handle("invoke_edge_function", ({ method }) => {
      if (method === "GET") return statusReply({ method: "password" });
      throw "Incorrect password.";
    });
    section();
    fireEvent.click(await screen.findByRole("button", { name: "Delete My Account" }));
    const dialog = await screen.findByTestId("deletion-dialog");
    const send = () => fireEvent.click(Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent === "Delete My Account")!);
    send();
    expect(screen.getByText("Please enter your password to confirm")).toBeTruthy();
    expect(fake.callsTo("invoke_edge_function")).toHaveLength(1);
    const field = dialog.querySelector<HTMLInputElement>("#delete-password")!;
    expect(field.getAttribute("autocomplete")).toBe("current-password");
    fireEvent.change(field, { target: { value: "wrong-one" } });
    send();
    expect(await screen.findByText("Incorrect password.")).toBeTruthy();
    expect(fake.callsTo("invoke_edge_function")[1].args).toEqual({ functionName: "delete-my-data", method: "POST", body: '{"password":"wrong-one"}' });
    expect(field.value).toBe("");
  });

  it("returns a re-authenticating dialog to its sign-in step when too much time passed", async () => {
    fake.handle("invoke_edge_function", ({ method }) => {
      if (method === "GET") return statusReply({ method: "reauth", providers: ["google", "github"] });
      throw "REAUTH_REQUIRED: Please sign in again to confirm.";
    });
    const { reauthenticate } = section();
    fireEvent.click(await screen.findByRole("button", { name: "Delete My Account" }));
    const dialog = await screen.findByTestId("deletion-dialog");
    expect(dialog.textContent).toContain("Your account signs in with Google. To confirm");
    fireEvent.click(screen.getByRole("button", { name: "Sign in again with Google" }));
    await screen.findByText(/You signed in again/);
    expect(reauthenticate).toHaveBeenCalledWith("google");
    fireEvent.click(Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent === "Delete My Account")!);
    expect(await screen.findByText("Too much time has passed since you signed in. Please sign in again to confirm.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign in again with Google" })).toBeTruthy();
    expect((fake.callsTo("invoke_edge_function")[1].args as { body: string }).body).toBe("{}");
  });

  it("shows the scheduled deletion with its days left and cancels it", async () => {
    const request = { id: "r1", requestedAt: "2025-03-09T00:00:00Z", cooloffEndsAt: "2025-03-11T00:00:00Z" };
    fake.handle("invoke_edge_function", ({ functionName }) =>
      functionName === "cancel-deletion" ? "{}" : JSON.stringify({ hasPendingDeletion: true, request, confirmation: { method: "password" } }),
    );
    section();
    expect((await screen.findByTestId("deletion-scheduled")).textContent).toContain("You have 2 days to cancel.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel Deletion" }));
    await waitFor(() => expect(screen.queryByTestId("deletion-scheduled")).toBeNull());
    expect(fake.callsTo("invoke_edge_function")[1].args).toEqual({ functionName: "cancel-deletion", method: "POST", body: '{"requestId":"r1"}' });
  });

  it("disables export and deletion when the status cannot be read", async () => {
    fake.fail("invoke_edge_function", "Could not reach the server");
    section();
    expect(await screen.findByText("Unable to load account status. Some options may be unavailable.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Export My Data" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Delete My Account" }).hasAttribute("disabled")).toBe(true);
  });
});

describe("data location", () => {
  it.each([
    [0, "0 boards"],
    [1, "1 board"],
    [2, "2 boards"],
  ])("shows a count of %i as %j", async (boardCount, words) => {
    fake
      .handle("check_and_recover_migration", () => ({ recoveryNeeded: false, action: null, error: null }))
      .handle("get_data_location", () => ({ path: "/home/u/data", size: 2048, boardCount, isDefault: true, isUnavailable: false }));
    render(<DataLocationPanel />);
    expect((await screen.findByTestId("data-location-size")).textContent).toBe(`2.0 KB | ${words}`);
  });
});

describe("image optimisation", () => {
  it.each([
    [{ thumbnails_generated: 0, errors: 2 }, ["All images already optimized!", "2 errors occurred"]],
    [{ thumbnails_generated: 3, errors: 0 }, ["3 thumbnails generated"]],
  ])("reports %j", async (reply, texts) => {
    fake.handle("migrate_images", () => reply);
    render(<ImageOptimizationPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Optimize Images" }));
    const result = await screen.findByTestId("migration-result");
    for (const t of texts) expect(result.textContent).toContain(t);
    if (reply.errors === 0) expect(result.textContent).not.toContain("errors occurred");
  });

  it("gives the open board's elements the thumbnails written into its file, as no undo step", async () => {
    const image = (id: string, extra: Record<string, unknown> = {}) => ({
      id,
      type: "image",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      rotation: 0,
      zIndex: 0,
      src: `${id}.png`,
      originalWidth: 10,
      originalHeight: 10,
      ...extra,
    });
    const board = { id: "b1", name: "B", createdAt: "2025-01-01T00:00:00Z", updatedAt: "2025-01-01T00:00:00Z" };
    const store = createBoardStore();
    // "c" was replaced by another picture here since the migration read the file.
    store.getState().loadBoard({ board, elements: [image("a"), image("b", { thumbnailSrc: "own.webp" }), image("c", { src: "new.png" })] } as never);
    fake.handle("migrate_images", () => ({ thumbnails_generated: 3, errors: 0 }));
    fake.handle("get_board", () => ({ board, elements: ["a", "b", "c"].map((id) => image(id, { thumbnailSrc: `${id}_thumb.webp` })) }));
    const silent: boolean[] = [];
    store.subscribe((s, prev) => s.elements !== prev.elements && silent.push(isSilentChange()));
    render(<ImageOptimizationPanel store={store} />);
    fireEvent.click(screen.getByRole("button", { name: "Optimize Images" }));
    await screen.findByTestId("migration-result");
    expect(store.getState().elements.map((e) => (e as { thumbnailSrc?: string }).thumbnailSrc)).toEqual(["a_thumb.webp", "own.webp", undefined]);
    expect(silent).toEqual([true]);
    expect(fake.callsTo("get_board")).toHaveLength(1);
  });

  it("follows the progress events and shows a failure's text", async () => {
    fake.handle("migrate_images", () => new Promise(() => {}));
    render(<ImageOptimizationPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Optimize Images" }));
    act(() => fake.emit("image-migration-progress", { phase: "processing", processed: 1, total: 4 }));
    expect(screen.getByText("Processing 1 of 4 images...")).toBeTruthy();
    act(() => fake.emit("image-migration-progress", { phase: "error", processed: 1, total: 4, error: null }));
    expect(screen.getByText("Unknown error occurred")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByRole("button", { name: "Optimize Images" })).toBeTruthy();
  });
});
