import { createLogger, formatLine, setLogSink, type LogLevel } from "./logger";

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
    expect(formatLine(t, "info", "board", "saved", { id: "b1", n: 3 })).toBe(
      '09:05:01.042 [INFO ] [board] saved {"id":"b1","n":3}',
    );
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
