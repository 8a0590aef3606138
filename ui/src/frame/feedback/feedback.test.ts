import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import {
  buildReport,
  DesktopFeedbackAdapter,
  draftProblem,
  FAILURE_TEXT,
  failureText,
  FeedbackSendError,
  mailtoUrl,
  newDraft,
  NO_ENDPOINT,
  systemInfoOf,
  TRIM_MARKER,
} from "./feedback";

// A stand-in support function on 127.0.0.1: answers what the test queues and records requests.
let server: Server;
let base = "";
const seen: { path: string; headers: IncomingHttpHeaders; body: any }[] = []; // eslint-disable-line @typescript-eslint/no-explicit-any
const replies: { status: number; body: string }[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      seen.push({ path: req.url ?? "", headers: req.headers, body: JSON.parse(text) });
      const r = replies.shift() ?? { status: 200, body: '{"success":true}' };
      res.writeHead(r.status, { "content-type": "application/json" }).end(r.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  seen.length = 0;
  replies.length = 0;
});

const adapter = (baseUrl = () => base) =>
  new DesktopFeedbackAdapter({
    baseUrl,
    email: () => null,
    facts: async () => ({ appVersion: "0.8.11", signedIn: false, boardCount: 3, imageCount: 2, os: "linux", userAgent: "x", language: "en" }),
    copyText: async () => {},
    openUrl: async () => {},
  });

async function sendFailure(a: DesktopFeedbackAdapter, draft = newDraft(null, { message: "hi" })): Promise<unknown> {
  try {
    await a.send(buildReport(draft, null));
    return null;
  } catch (e) {
    return e;
  }
}

describe("sending to the stand-in server", () => {
  it.each([
    [429, '{"error":"slow down"}', "rate-limited", "slow down"],
    [200, '{"success":false}', "server", "The server did not confirm your report was received."],
    [503, "not json", "server", "Request failed (503)"],
    [400, '{"error":""}', "rejected", "Request failed (400)"],
  ] as const)("%i %s gives the %s fallback", async (status, body, kind, message) => {
    replies.push({ status, body });
    const e = await sendFailure(adapter());
    expect(e).toBeInstanceOf(FeedbackSendError);
    expect(e).toMatchObject({ kind, message });
    expect(failureText(e)).toBe(FAILURE_TEXT[kind]);
  });

  it("posts anonymous JSON without credentials, website always empty, no steps for a question", async () => {
    const draft = newDraft(null, { category: "bug", message: "  It broke  ", stepsToReproduce: "click", email: " Me@Example.org ", mayContact: true });
    draft.category = "question";
    await adapter().send(buildReport(draft, null));
    draft.category = "bug";
    draft.mayContact = false;
    await adapter().send(buildReport(draft, null));
    expect(seen.map((s) => s.path)).toEqual(["/functions/v1/submit-feedback", "/functions/v1/submit-feedback"]);
    expect(seen[0].body).toEqual({ category: "question", message: "It broke", website: "", email: "me@example.org", mayContact: true });
    expect(seen[1].body).toEqual({ category: "bug", message: "It broke", website: "", stepsToReproduce: "click" });
    for (const s of seen) {
      expect(s.headers.authorization).toBeUndefined();
      expect(s.headers.cookie).toBeUndefined();
      expect(s.headers["content-type"]).toBe("application/json");
    }
  });

  it("is offline when nothing listens, and unavailable without an endpoint", async () => {
    const e = await sendFailure(adapter(() => "http://127.0.0.1:9"));
    expect(e).toMatchObject({ kind: "offline" });
    expect(adapter(() => "").unavailableReason).toBe(NO_ENDPOINT);
    expect(await sendFailure(adapter(() => ""))).toMatchObject({ message: NO_ENDPOINT });
    expect(failureText(new Error("x"))).toBe(FAILURE_TEXT.offline);
  });

  // Where the page's build setting and the back end's address point: the stand-in server, a dead
  // port, nothing; the back end may also fail to answer.
  const address = (where: string): string => (where === "server" ? base : where === "dead" ? "http://127.0.0.1:9" : where);
  it.each([
    ["the back end's address over an empty build setting", "", "server", true],
    ["the back end's address over another build setting", "dead", "server", true],
    ["the build setting when the back end has none", "server", "  ", true],
    ["the build setting when the back end cannot be asked", "server", "fails", true],
    ["nowhere when neither has one", "", "", false],
  ])("sends to %s", async (_what: string, build: string, backend: string, sends: boolean) => {
    const buildBase = (): string => address(build);
    const backendBase = async (): Promise<string> => {
      if (backend === "fails") throw new Error("no");
      return address(backend);
    };
    const a = new DesktopFeedbackAdapter({
      baseUrl: buildBase,
      backendBaseUrl: backendBase,
      email: () => null,
      facts: async () => ({ appVersion: "1", signedIn: false, boardCount: 0, imageCount: 0, os: "linux", userAgent: "x", language: "en" }),
      copyText: async () => {},
      openUrl: async () => {},
    });
    // Sending asks the back end first, even before the form did.
    const e = await sendFailure(a);
    expect(e).toEqual(sends ? null : expect.objectContaining({ message: NO_ENDPOINT }));
    expect(seen.length).toBe(sends ? 1 : 0);
    await a.resolveEndpoint();
    expect(a.unavailableReason).toBe(sends ? null : NO_ENDPOINT);
  });
});

describe("the draft", () => {
  it.each([
    [{ message: "   " }, "Please tell us what happened before sending."],
    [{ message: "x".repeat(4001) }, "That message is too long. Please keep it under 4000 characters."],
    [{ message: "ok", email: "me@example" }, "That email address does not look right. Fix it, or clear it to report anonymously."],
    [{ message: "ok", email: "me@example.org" }, null],
    [{ message: "ok", email: "  " }, null],
  ])("%o → %s", (over, problem) => {
    expect(draftProblem(newDraft(null, over))).toBe(problem);
  });

  it("carries system information only when switched on", () => {
    const info = systemInfoOf({
      appVersion: " ",
      signedIn: true,
      boardCount: 12.6,
      imageCount: Number.NaN,
      os: "linux",
      userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit",
      language: "de-DE",
    });
    expect(info).toEqual({
      platform: "desktop",
      syncEnabled: true,
      boardCount: 13,
      imageCount: 0,
      os: "Linux",
      userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit",
      arch: "x86_64",
      locale: "de-DE",
    });
    const off = newDraft(null, { message: "m" });
    expect(buildReport(off, info).systemInfo).toBeUndefined();
    expect(decodeURIComponent(mailtoUrl("s@x.org", off, info))).not.toContain("platform");
    const on = { ...off, includeSystemInfo: true };
    expect(buildReport(on, info).systemInfo).toEqual(info);
    expect(decodeURIComponent(mailtoUrl("s@x.org", on, info))).toContain("platform: desktop\nsyncEnabled: true");
  });

  it("shortens a long mail draft to fit, ending with the trim marker", () => {
    const d = newDraft(null, { category: "bug", message: "word ".repeat(800), stepsToReproduce: "a b c" });
    const url = mailtoUrl("support@tobrel.app", d, null);
    expect(url.length).toBeLessThanOrEqual(1800);
    expect(url.length).toBeGreaterThan(1700);
    expect(url.startsWith("mailto:support@tobrel.app?subject=Tobrel%20Bug&body=word%20word")).toBe(true);
    expect(decodeURIComponent(url).endsWith("\n\n" + TRIM_MARKER)).toBe(true);
    const short = mailtoUrl("support@tobrel.app", newDraft(null, { message: "Hi there" }), null);
    expect(short).toBe("mailto:support@tobrel.app?subject=Tobrel%20Question&body=Hi%20there");
    expect(mailtoUrl("x".repeat(1790) + "@a.b", d, null)).toBe("mailto:" + "x".repeat(1790) + "@a.b");
  });
});
