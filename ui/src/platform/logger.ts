// Front-end logging: one logger per module. A line holds the local time with milliseconds, the
// level in capitals in square brackets padded to five characters, the module in square brackets,
// the message, and the detail as JSON when there is one. Lines are handed to a sink, which in the
// application forwards them to the back end's log.

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export type LogSink = (level: LogLevel, line: string) => void;

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

export function formatLocalTime(d: Date): string {
  return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
}

function detailText(detail: unknown): string {
  if (detail === undefined) return "";
  if (detail instanceof Error) return " " + JSON.stringify({ name: detail.name, message: detail.message });
  try {
    const text = JSON.stringify(detail);
    return text === undefined ? "" : " " + text;
  } catch {
    // Circular or otherwise unserialisable detail: keep the line, say why the detail is missing.
    return " [unserializable detail]";
  }
}

export function formatLine(time: Date, level: LogLevel, module: string, message: string, detail?: unknown): string {
  const lvl = `[${level.toUpperCase().padEnd(5, " ")}]`;
  return `${formatLocalTime(time)} ${lvl} [${module}] ${message}${detailText(detail)}`;
}

export interface Logger {
  trace(message: string, detail?: unknown): void;
  debug(message: string, detail?: unknown): void;
  info(message: string, detail?: unknown): void;
  warn(message: string, detail?: unknown): void;
  error(message: string, detail?: unknown): void;
}

let sink: LogSink = (level, line) => {
  const c = console as unknown as Record<string, (s: string) => void>;
  (c[level] ?? console.log)(line);
};

export function setLogSink(next: LogSink): void {
  sink = next;
}

export function createLogger(module: string, now: () => Date = () => new Date()): Logger {
  const emit = (level: LogLevel) => (message: string, detail?: unknown) =>
    sink(level, formatLine(now(), level, module, message, detail));
  return {
    trace: emit("trace"),
    debug: emit("debug"),
    info: emit("info"),
    warn: emit("warn"),
    error: emit("error"),
  };
}
