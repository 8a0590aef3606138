// The typed client over the page bridge. Every reply is checked against its command's schema; a
// reply that does not pass rejects with "Unexpected reply from {command}: {issue}", is logged, and
// is never handed on.
import type { z } from "zod";
import {
  BYTES_BODY,
  COMMANDS,
  PLUGIN_COMMANDS,
  type ArgsOf,
  type BytesCommandName,
  type CommandDef,
  type CommandName,
  type JsonCommandName,
  type PluginCommandName,
  type PluginReplyOf,
  type ReplyOf,
} from "./commands";
import { fastAccept } from "./compiledCheck";
import { createLogger } from "./logger";
import { rawBridge } from "./rawBridge";

const log = createLogger("Bridge");

export class UnexpectedReplyError extends Error {
  constructor(
    readonly command: string,
    readonly issue: string,
  ) {
    super(`Unexpected reply from ${command}: ${issue}`);
    this.name = "UnexpectedReplyError";
  }
}

// The first problem of a failed check, as "at {path}: {message}".
export function describeIssue(error: z.ZodError): string {
  const issue = error.issues[0];
  if (!issue) return "invalid value";
  return issue.path.length ? `at ${issue.path.map(String).join(".")}: ${issue.message}` : issue.message;
}

function checked<S extends z.ZodType>(command: string, schema: S, reply: unknown): z.output<S> {
  if (fastAccept(schema, reply)) return reply as z.output<S>;
  const result = schema.safeParse(reply);
  if (result.success) return result.data;
  const error = new UnexpectedReplyError(command, describeIssue(result.error));
  log.error(error.message);
  throw error;
}

function defOf(name: CommandName): CommandDef {
  return (COMMANDS as Record<string, CommandDef>)[name];
}

type ArgsParam<K extends JsonCommandName> = {} extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

export async function invoke<K extends JsonCommandName>(name: K, ...args: ArgsParam<K>): Promise<ReplyOf<K>> {
  const reply = await rawBridge().invoke(name, args[0] ?? {});
  return checked(name, defOf(name).reply, reply) as ReplyOf<K>;
}

// Sends raw bytes as the body, the command's parameters in request headers.
export async function invokeBytes<K extends BytesCommandName>(
  name: K,
  bytes: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<ReplyOf<K>> {
  const def = defOf(name);
  if (def.args !== BYTES_BODY) throw new Error(`${name} takes a JSON argument object`);
  const reply = await rawBridge().invoke(name, bytes, { headers });
  return checked(name, def.reply, reply) as ReplyOf<K>;
}

export async function invokePlugin<K extends PluginCommandName>(
  name: K,
  args: Record<string, unknown> = {},
): Promise<PluginReplyOf<K>> {
  const reply = await rawBridge().invoke(name, args);
  return checked(name, PLUGIN_COMMANDS[name] as z.ZodType, reply) as PluginReplyOf<K>;
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return rawBridge().listen(event, handler);
}

// A command the back end declares but has not built yet answers like an unknown one; features
// over such commands read as not available, without a warning.
export function isCommandUnavailable(error: unknown, name?: CommandName | string): boolean {
  if (typeof error !== "string") return false;
  const m = /^Command (\S+) not found$/.exec(error);
  return !!m && (name === undefined || m[1] === name);
}

export type Unsubscribe = () => void;

// Starts a subscription and answers its unsubscribe at once. Called before the subscription has
// arrived, the unsubscribe tears it down as soon as it does; a second call does nothing; a failed
// start goes to onError.
export function subscribeSafely(
  start: () => Promise<Unsubscribe>,
  onError: (error: unknown) => void = (e) => console.error(e),
): Unsubscribe {
  let stopped = false;
  let stop: Unsubscribe | null = null;
  let started: Promise<Unsubscribe>;
  try {
    started = start();
  } catch (e) {
    started = Promise.reject(e);
  }
  started.then(
    (unsubscribe) => {
      if (stopped) unsubscribe();
      else stop = unsubscribe;
    },
    (error) => onError(error),
  );
  return () => {
    if (stopped) return;
    stopped = true;
    if (stop) {
      const s = stop;
      stop = null;
      s();
    }
  };
}
