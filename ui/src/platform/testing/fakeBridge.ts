// A page bridge for front-end tests that refuses what the real dispatcher and the shell refuse,
// with their texts: unknown command names, missing or ill-typed argument keys, bytes sent to a
// command that reads keys, and plugin commands outside the page's grants. Tests give it handlers
// (the back end's answers), delays, failures and events, and read the calls it recorded.
import { installBridge, type InvokeOptions, type RawBridge } from "../rawBridge";
import { fixtureCommand, PLUGIN_GRANTS, type FixtureArg, type FixtureCommand } from "./commandTable";

export interface RecordedCall {
  name: string;
  args: unknown;
  headers: Record<string, string>;
  bytes: boolean;
  order: number;
  inFlightAtStart: number;
}

export type Handler = (args: any, call: RecordedCall) => unknown; // eslint-disable-line @typescript-eslint/no-explicit-any

interface Failure {
  message: unknown;
  times: number;
}

function isBytes(p: unknown): p is ArrayBuffer | ArrayBufferView {
  return p instanceof ArrayBuffer || ArrayBuffer.isView(p);
}

function escapeFound(s: string): string {
  let out = "";
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (c < 0x20 || c === 0x7f) out += `\\u{${c.toString(16)}}`;
    else out += ch;
  }
  return out;
}

function floatText(n: number): string {
  const t = String(n);
  return /[.e]/.test(t) ? t : t + ".0";
}

// What the reader says it found, as in "invalid type: integer `3`, expected a string".
export function foundText(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${floatText(v)}\``;
  if (typeof v === "string") return `string "${escapeFound(v)}"`;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

function invalidType(v: unknown, expected: string): string {
  return `invalid type: ${foundText(v)}, expected ${expected}`;
}

const U64_MAX = 18446744073709551615;

// The cause when `value` (present) does not read as the argument's kind, else null.
function kindProblem(arg: FixtureArg, value: unknown): string | null {
  const expected = arg.expecting ?? "";
  const isRecord = (v: unknown) => v !== null && typeof v === "object";
  switch (arg.kind) {
    case "text":
      return typeof value === "string" ? null : invalidType(value, expected);
    case "boolean":
      return typeof value === "boolean" ? null : invalidType(value, expected);
    case "u64":
      return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= U64_MAX ? null : invalidType(value, expected);
    case "textList":
      if (!Array.isArray(value)) return invalidType(value, expected);
      for (const item of value) if (typeof item !== "string") return invalidType(item, "a string");
      return null;
    case "json":
      return null;
    case "record":
      return isRecord(value) ? null : invalidType(value, expected);
    case "recordList":
      if (!Array.isArray(value)) return invalidType(value, expected);
      for (const item of value) if (!isRecord(item)) return invalidType(item, arg.itemExpecting ?? expected);
      return null;
    case "wholeRequest":
      return null;
  }
}

// The dispatcher's refusal of these arguments, or null when every argument reads.
export function argumentRefusal(cmd: FixtureCommand, payload: unknown): string | null {
  const readsKeys = cmd.args.length > 0 && cmd.args[0].kind !== "wholeRequest";
  if (!readsKeys) return null;
  const fail = (key: string, cause: string) => `invalid args \`${key}\` for command \`${cmd.name}\`: ${cause}`;
  if (isBytes(payload)) {
    const key = cmd.args[0].key;
    return fail(key, `command ${cmd.name} expected a value for key ${key} but the IPC call used a bytes payload`);
  }
  const obj = payload !== null && typeof payload === "object" && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  for (const arg of cmd.args) {
    const present = Object.prototype.hasOwnProperty.call(obj, arg.key);
    const value = present ? obj[arg.key] : undefined;
    if (!present) {
      if (arg.optional) continue;
      return fail(arg.key, `command ${cmd.name} missing required key ${arg.key}`);
    }
    if (value === null && (arg.optional || arg.kind === "json")) continue;
    const problem = kindProblem(arg, value);
    if (problem) return fail(arg.key, problem);
  }
  return null;
}

export function pluginRefusal(name: string): string {
  const m = /^plugin:([^|]+)\|(.+)$/.exec(name);
  return m ? `plugin:${m[1]}|${m[2]} not allowed. Command not found or not granted to this window` : `${name} not allowed`;
}

export class FakeBridge implements RawBridge {
  readonly calls: RecordedCall[] = [];
  inFlight = 0;
  maxInFlight = 0;
  private order = 0;
  private handlers = new Map<string, Handler>();
  private delays = new Map<string, number>();
  private failures = new Map<string, Failure>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor() {
    this.reset();
  }

  // Back to the state of a fresh bridge: no calls, the default answers only.
  reset(): void {
    this.calls.length = 0;
    this.order = 0;
    this.inFlight = 0;
    this.maxInFlight = 0;
    this.handlers.clear();
    this.delays.clear();
    this.failures.clear();
    this.listeners.clear();
    this.handle("get_window_pin_support", () => ({ supported: true, reason: null }));
    this.handle("list_boards", () => []);
    this.handle("take_data_notices", () => []);
    this.handle("plugin:log|log", () => null);
    this.handle("plugin:window|set_always_on_top", () => null);
  }

  // The back end's answer to a command: a value, a promise, or a thrown failure text.
  handle(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }
  // Answers after `ms` milliseconds of the page's timers.
  delay(name: string, ms: number): this {
    this.delays.set(name, ms);
    return this;
  }
  // Rejects the next `times` calls (default every call) with `message`.
  fail(name: string, message: unknown, times = Infinity): this {
    this.failures.set(name, { message, times });
    return this;
  }

  callsTo(name: string): RecordedCall[] {
    return this.calls.filter((c) => c.name === name);
  }
  names(): string[] {
    return this.calls.map((c) => c.name);
  }
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // Delivers an event to the page's listeners, as JSON like the shell sends it.
  emit(event: string, payload: unknown): void {
    const text = JSON.stringify(payload ?? null);
    for (const handler of Array.from(this.listeners.get(event) ?? [])) handler(JSON.parse(text));
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (p: unknown) => handler(p);
    set.add(entry);
    return Promise.resolve(() => {
      set!.delete(entry);
    });
  }

  invoke(name: string, payload?: unknown, options?: InvokeOptions): Promise<unknown> {
    const bytes = isBytes(payload);
    // The page's bridge sends JSON text; what cannot be written (undefined keys) never arrives.
    const args = bytes ? payload : JSON.parse(JSON.stringify(payload === undefined ? {} : payload));
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(options?.headers ?? {})) headers[k.toLowerCase()] = v;
    const call: RecordedCall = { name, args, headers, bytes, order: ++this.order, inFlightAtStart: this.inFlight };
    this.calls.push(call);
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    const settle = () => {
      this.inFlight--;
    };
    return new Promise<unknown>((resolve, reject) => {
      const answer = () => {
        try {
          Promise.resolve(this.answer(call)).then(
            (v) => {
              settle();
              // Replies travel as JSON text too (bytes stay bytes).
              resolve(v instanceof ArrayBuffer || v === undefined ? (v ?? null) : JSON.parse(JSON.stringify(v)));
            },
            (e) => {
              settle();
              reject(e);
            },
          );
        } catch (e) {
          settle();
          reject(e);
        }
      };
      const ms = this.delays.get(name);
      if (ms !== undefined) setTimeout(answer, ms);
      else queueMicrotask(answer);
    });
  }

  private answer(call: RecordedCall): unknown {
    const { name } = call;
    if (name.startsWith("plugin:")) {
      if (!PLUGIN_GRANTS.has(name)) throw pluginRefusal(name);
    } else {
      const cmd = fixtureCommand(name);
      if (!cmd) throw `Command ${name} not found`;
      const refusal = argumentRefusal(cmd, call.args);
      if (refusal) throw refusal;
    }
    const failure = this.failures.get(name);
    if (failure && failure.times > 0) {
      failure.times--;
      throw failure.message;
    }
    const handler = this.handlers.get(name);
    // Without a handler the command is not built, as far as this test knows.
    if (!handler) throw name.startsWith("plugin:") ? pluginRefusal(name) : `Command ${name} not found`;
    return handler(call.args, call);
  }
}

// A fresh fake bridge in place of the shell's for the rest of the test file.
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  installBridge(fake);
  return fake;
}
