// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { UpdateNotices } from "./UpdateNotices";
import { createUpdaterStore, PERMISSION_DENIED, PROGRESS_EVENT, VERIFY_FAILED, type UpdaterEnv, type UpdaterState } from "./updaterStore";
import type { StoreApi } from "zustand/vanilla";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => vi.useRealTimers());

const offer = { version: "0.9.0", currentVersion: "0.8.11", date: "2026-12-01T00:00:00Z", body: "Fixes" };

describe("update checks", () => {
  it("lets only the second of two quick manual checks reach the store", async () => {
    vi.useFakeTimers();
    const store = createUpdaterStore();
    let n = 0;
    fake.handle("plugin:updater|check", () => (++n === 1 ? offer : null)).delay("plugin:updater|check", 100);
    const first = store.getState().checkForUpdates();
    await vi.advanceTimersByTimeAsync(50);
    const second = store.getState().checkForUpdates();
    await vi.advanceTimersByTimeAsync(200);
    expect(await first).toBe("update-available");
    expect(await second).toBe("up-to-date");
    expect(store.getState()).toMatchObject({ available: false, checking: false, updateInfo: null });
    expect(fake.callsTo("plugin:updater|check")).toHaveLength(2);
  });

  it("shows nothing for an automatic offline check and checks again when the network returns", async () => {
    const store = createUpdaterStore();
    fake.fail("plugin:updater|check", "error sending request for url (https://updates.example/latest.json)", 1);
    fake.handle("plugin:updater|check", () => offer);
    expect(await store.getState().checkForUpdates({ source: "auto" })).toBe("offline");
    expect(store.getState()).toMatchObject({ checking: false, error: null, offline: false, available: false });
    window.dispatchEvent(new Event("online"));
    await vi.waitFor(() => expect(store.getState().available).toBe(true));
    expect(fake.callsTo("plugin:updater|check")).toHaveLength(2);
    // The listener went with the first firing.
    window.dispatchEvent(new Event("online"));
    await Promise.resolve();
    expect(fake.callsTo("plugin:updater|check")).toHaveLength(2);
  });

  it.each([
    ["a manual offline check", "error decoding response body", "offline", { offline: true, error: null }],
    ["a missing updater plugin is an error", "plugin not found: updater", "error", { error: "plugin not found: updater" }],
    ["any other failure", "manifest has no platforms", "error", { error: "manifest has no platforms" }],
    ["a build without an update address is no failure", "The updater has no endpoint configured.", "not-in-build", { error: null, offline: false }],
  ] as const)("%s", async (_, failure, answer, state) => {
    const store = createUpdaterStore();
    fake.fail("plugin:updater|check", failure);
    expect(await store.getState().checkForUpdates({ source: "manual" })).toBe(answer);
    expect(store.getState()).toMatchObject({ checking: false, available: false, ...state });
  });
});

async function offered(env: Partial<UpdaterEnv> = {}): Promise<StoreApi<UpdaterState>> {
  fake.handle("plugin:updater|check", () => offer);
  const store = createUpdaterStore(env);
  await store.getState().checkForUpdates();
  return store;
}

describe("install", () => {
  it.each([
    ["Signature verification failed: bad pubkey", VERIFY_FAILED],
    ["Permission denied (os error 13)", PERMISSION_DENIED],
    ["Download failed: connection reset", "Download failed. Please check your internet connection and try again."],
    ["No space left on device", "Not enough disk space. Please free up space and try again."],
    ["something odd", "something odd"],
  ])("%s shows its text", async (failure, text) => {
    const store = await offered();
    fake.fail("plugin:updater|download_and_install", failure);
    await store.getState().installUpdate();
    expect(store.getState()).toMatchObject({ downloading: false, installing: false, error: text });
    expect(fake.callsTo("plugin:process|restart")).toHaveLength(0);
  });

  it("shows 0 % while the total is unknown, then installs, saves and restarts", async () => {
    const order: string[] = [];
    const store = await offered({ beforeRestart: async () => void order.push(`flush before ${fake.callsTo("plugin:process|restart").length} restarts`) });
    let release!: () => void;
    fake.handle("plugin:updater|download_and_install", () => new Promise<null>((r) => (release = () => r(null))));
    fake.handle("plugin:process|restart", () => null);
    render(<UpdateNotices store={store} />);
    let done!: Promise<void>;
    act(() => {
      done = store.getState().installUpdate();
    });
    await vi.waitFor(() => expect(fake.listenerCount(PROGRESS_EVENT)).toBe(1));
    act(() => {
      fake.emit(PROGRESS_EVENT, { event: "Started", data: { contentLength: null } });
      fake.emit(PROGRESS_EVENT, { event: "Progress", data: { chunkLength: 5000 } });
    });
    expect(screen.getByText("Downloading Update...")).toBeTruthy();
    expect(screen.getByText("0% complete")).toBeTruthy();
    act(() => fake.emit(PROGRESS_EVENT, { event: "Finished" }));
    expect(screen.getByText("Installing Update...")).toBeTruthy();
    await act(async () => {
      release();
      await done;
    });
    expect(order).toEqual(["flush before 0 restarts"]);
    expect(fake.callsTo("plugin:process|restart")).toHaveLength(1);
    expect(fake.listenerCount(PROGRESS_EVENT)).toBe(0);
  });

  it("counts progress against a known total, and does not restart when the open board cannot be saved", async () => {
    const store = await offered({
      beforeRestart: async () => {
        throw new Error("save refused");
      },
    });
    fake.handle("plugin:updater|download_and_install", async () => {
      fake.emit(PROGRESS_EVENT, { event: "Started", data: { contentLength: 200 } });
      fake.emit(PROGRESS_EVENT, { event: "Progress", data: { chunkLength: 50 } });
      expect(store.getState().downloadProgress).toBe(25);
      return null;
    });
    fake.handle("plugin:process|restart", () => null);
    await store.getState().installUpdate();
    expect(fake.callsTo("plugin:process|restart")).toHaveLength(0);
    expect(store.getState().error).toMatch(/did not restart/);
  });
});

describe("notices", () => {
  it("shows the offer and dismisses every notice with Later", async () => {
    const store = await offered();
    render(<UpdateNotices store={store} />);
    expect(screen.getByText("Update Available: v0.9.0")).toBeTruthy();
    expect(screen.getByText("Current version: v0.8.11")).toBeTruthy();
    act(() => screen.getByRole("button", { name: "Later" }).click());
    expect(screen.queryByRole("status")?.textContent ?? "").toBe("");
  });
});
