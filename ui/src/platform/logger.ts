// Front-end logging: one logger per module. A line holds the local time with milliseconds, the
// level in capitals in square brackets padded to five characters, the module in square brackets,
// the message, and the detail as JSON when there is one. Lines are handed to a sink (the console).
// Warnings and errors are also forwarded to the back end's log as one redacted line.
import { isSecretKey, redactText, REDACTED } from "./redact";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export type LogSink = (level: LogLevel, line: string) => void;

const RANK: Record<LogLevel, number> = { trace: -1, debug: 0, info: 1, warn: 2, error: 3 };
// The process-wide minimum level.
const PROCESS_MIN_LEVEL: LogLevel = "debug";

export const FORWARD_LIMIT = 4096;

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

function levelTag(level: LogLevel): string {
  return `[${level.toUpperCase().padEnd(5, " ")}]`;
}

export function formatLine(time: Date, level: LogLevel, module: string, message: string, detail?: unknown): string {
  return `${formatLocalTime(time)} ${levelTag(level)} [${module}] ${message}${detailText(detail)}`;
}

function errorText(e: Error): string {
  let text = `${e.name}: ${e.message}`;
  const cause = (e as { cause?: unknown }).cause;
  if (cause !== undefined) {
    const c = cause instanceof Error ? `${cause.name}: ${cause.message}` : typeof cause === "string" ? cause : toJson(cause);
    text += ` (cause: ${c})`;
  }
  return text;
}

// JSON of a forwarded value: errors as "Name: message (cause: ...)", secret-like keys redacted,
// and the plain text form of what JSON cannot hold.
function toJson(value: unknown): string {
  if (value instanceof Error) return JSON.stringify(errorText(value));
  try {
    const text = JSON.stringify(value, (key, v) => {
      if (key && isSecretKey(key) && v !== null && v !== undefined && v !== "") return REDACTED;
      if (v instanceof Error) return errorText(v);
      if (typeof v === "bigint") return v.toString();
      return v;
    });
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

// The text sent to the back end's log: one line, no control character, at most 4,096 characters
// plus "...".
export function forwardText(module: string, message: string, detail?: unknown, extra?: unknown): string {
  let text = `[${module}] ${message}`;
  if (detail !== undefined) text += " " + toJson(detail);
  if (extra !== undefined) text += " " + toJson(extra);
  // eslint-disable-next-line no-control-regex
  text = redactText(text).replace(/[\u0000-\u001f\u007f]/g, " ");
  if (text.length > FORWARD_LIMIT) text = text.slice(0, FORWARD_LIMIT) + "...";
  return text;
}

export interface Logger {
  trace(message: string, detail?: unknown, extra?: unknown): void;
  debug(message: string, detail?: unknown, extra?: unknown): void;
  info(message: string, detail?: unknown, extra?: unknown): void;
  warn(message: string, detail?: unknown, extra?: unknown): void;
  error(message: string, detail?: unknown, extra?: unknown): void;
}

export interface LoggerOptions {
  module: string;
  minLevel?: LogLevel;
  includeTimestamp?: boolean;
  forward?: boolean;
}

let sink: LogSink = (level, line) => {
  const c = console as unknown as Record<string, (s: string) => void>;
  (level === "debug" || level === "trace" ? console.log : (c[level] ?? console.log))(line);
};

export function setLogSink(next: LogSink): void {
  sink = next;
}

export type LogForwarder = (level: "warn" | "error", text: string, module: string) => void;
let forwarder: LogForwarder | null = null;

// Installed at start-up once the window's bridge exists; null stops forwarding.
export function setLogForwarder(next: LogForwarder | null): void {
  forwarder = next;
}

export function createLogger(moduleOrOptions: string | LoggerOptions, now: () => Date = () => new Date()): Logger {
  const o: LoggerOptions = typeof moduleOrOptions === "string" ? { module: moduleOrOptions } : moduleOrOptions;
  const min = RANK[o.minLevel ?? PROCESS_MIN_LEVEL];
  const stamp = o.includeTimestamp ?? true;
  const forward = o.forward ?? true;
  const emit = (level: LogLevel) => (message: string, detail?: unknown, extra?: unknown) => {
    if (RANK[level] < min) return;
    let line = formatLine(now(), level, o.module, message, detail);
    if (!stamp) line = line.slice(line.indexOf(" ") + 1);
    if (extra !== undefined) line += detailText(extra);
    sink(level, line);
    if (forward && forwarder && (level === "warn" || level === "error")) {
      try {
        forwarder(level, forwardText(o.module, message, detail, extra), o.module);
      } catch {
        // Forwarding is best effort; the console line stands.
      }
    }
  };
  return { trace: emit("trace"), debug: emit("debug"), info: emit("info"), warn: emit("warn"), error: emit("error") };
}

// The same line format, never forwarded (modules that log often or handle image addresses).
export function createLocalLogger(module: string, now?: () => Date): Logger {
  return createLogger({ module, forward: false }, now);
}
