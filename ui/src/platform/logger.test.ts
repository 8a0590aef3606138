import { createLocalLogger, createLogger, formatLine, FORWARD_LIMIT, setLogForwarder, setLogSink, type LogLevel } from "./logger";

describe("front-end log lines", () => {
  const t = new Date(2026, 2, 7, 9, 5, 1, 42);

  it.each([
    ["info", "[INFO ]"],
    ["warn", "[WARN ]"],
    ["error", "[ERROR]"],
    ["debug", "[DEBUG]"],
  ] as [LogLevel, string][])("pads level %s to five characters", (level, tag) => {
    expect(formatLine(t, level, "sync", "started")).toBe(`09:05:01.042 ${tag} [sync] started`);
  });

  it("appends the detail as JSON and survives unserialisable detail", () => {
    expect(formatLine(t, "info", "board", "saved", { id: "b1", n: 3 })).toBe('09:05:01.042 [INFO ] [board] saved {"id":"b1","n":3}');
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(formatLine(t, "warn", "board", "odd", circular)).toBe("09:05:01.042 [WARN ] [board] odd [unserializable detail]");
    expect(formatLine(t, "error", "net", "failed", new Error("boom"))).toContain('{"name":"Error","message":"boom"}');
  });

  it("hands each line with its level to the sink", () => {
    const seen: [LogLevel, string][] = [];
    setLogSink((level, line) => seen.push([level, line]));
    createLogger("canvas", () => t).warn("slow frame", { ms: 40 });
    expect(seen).toEqual([["warn", '09:05:01.042 [WARN ] [canvas] slow frame {"ms":40}']]);
  });
});

describe("forwarding to the back end's log", () => {
  const forwarded: [string, string][] = [];
  beforeEach(() => {
    forwarded.length = 0;
    setLogSink(() => {});
    setLogForwarder((level, text) => forwarded.push([level, text]));
  });
  afterEach(() => setLogForwarder(null));

  const long = "x".repeat(5000);
  it.each([
    ["a long warning with a newline", "warn", "broken\nline", { detail: long }, 1],
    ["debug", "debug", "quiet", undefined, 0],
    ["info", "info", "quiet", undefined, 0],
    ["an error", "error", "failed", undefined, 1],
  ] as [string, LogLevel, string, unknown, number][])("%s", (_what, level, message, detail, count) => {
    createLogger("Boards")[level](message, detail);
    expect(forwarded).toHaveLength(count);
    if (count === 0) return;
    const [[fwdLevel, text]] = forwarded;
    expect(fwdLevel).toBe(level);
    // eslint-disable-next-line no-control-regex
    expect(text).not.toMatch(/[\u0000-\u001f\u007f]/);
    if (detail !== undefined) {
      expect(text).toHaveLength(FORWARD_LIMIT + 3);
      expect(text.endsWith("...")).toBe(true);
      expect(text.startsWith("[Boards] broken line {")).toBe(true);
    }
  });

  it.each([
    ["a token under its key", { access_token: "eyJ.secret.sig", boardId: "b1" }, '{"access_token":"<redacted>","boardId":"b1"}'],
    ["nested secrets", { request: { password: "hunter2", apikey: "k" } }, '{"request":{"password":"<redacted>","apikey":"<redacted>"}}'],
    ["a query string", "fetch https://files.example/a.png?X-Amz-Signature=abc&t=1 failed", '"fetch https://files.example/a.png?<redacted> failed"'],
    ["a bearer header in text", "Authorization: Bearer abc.def", '"Authorization: <redacted>"'],
    ["a share link", "open https://share.example/shared/tok123", '"open https://share.example/shared/<redacted>"'],
  ])("redacts %s", (_what, detail, json) => {
    createLogger("Sync").warn("failed", detail);
    expect(forwarded[0][1]).toBe(`[Sync] failed ${json}`);
  });

  it("writes errors with their cause and secrets in the message itself", () => {
    const e = new Error("refresh failed", { cause: new TypeError("token=abc123 rejected") });
    createLogger("Auth").error("sign-in failed", e);
    expect(forwarded[0][1]).toBe('[Auth] sign-in failed "Error: refresh failed (cause: TypeError: token=<redacted> rejected)"');
  });

  it("never forwards from a local logger", () => {
    createLocalLogger("LRUImageCache").error("evicted");
    expect(forwarded).toHaveLength(0);
  });
});
