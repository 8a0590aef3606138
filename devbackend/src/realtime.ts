// The realtime channel service at /realtime/v1/websocket?apikey=…&vsn=2.0.0 (or 1.0.0): joins with
// row-change bindings, broadcast and presence, heartbeats and token rotation. Row changes come
// from the change log the triggers write, by the id they notify, and reach a socket only when its
// user may read the row (a query under that user's claims).
import { randomUUID } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import pg from "pg";
import { WebSocket, WebSocketServer } from "ws";
import { verifyAccess } from "./jwt.ts";
import { summarize } from "./log.ts";
import type { Claims } from "./rest.ts";
import { asCaller } from "./rest.ts";
import type { Registry, Tenant } from "./tenants.ts";

type Msg = { join_ref: string | null; ref: string | null; topic: string; event: string; payload: any };

interface Binding {
  id: number;
  event: string;
  schema: string;
  table: string;
  filter?: string;
}

interface Joined {
  topic: string;
  joinRef: string | null;
  bindings: Binding[];
  broadcastSelf: boolean;
  broadcastAck: boolean;
  presenceKey: string | null;
  presence: Map<string, unknown[]>; // this socket's tracked metas by key
  private: boolean;
}

interface Client {
  ws: WebSocket;
  v2: boolean;
  token: string;
  claims: Claims;
  topics: Map<string, Joined>;
  lastHeartbeat: number;
  // Arrival times of this connection's presence messages (last 30 s) and broadcasts (last 1 s).
  presenceAt: number[];
  broadcastAt: number[];
}

// The hosted service's limits: presence messages per connection in a 30 s window (then the
// channel is shut), values of one `in.(…)` filter, broadcasts per connection and second (a
// tenant setting; messages over it are dropped).
export const PRESENCE_LIMIT = 5;
export const PRESENCE_WINDOW_MS = 30_000;
export const IN_FILTER_MAX = 100;
export const BROADCAST_PER_SECOND = 10;

export interface FrameRecord {
  at: string;
  kind: "join" | "leave" | "rotate" | "refused" | "closed" | "throttled";
  // Why a topic was closed by the service ("presence rate", "access revoked", "token expired").
  reason?: string;
  topic: string;
  user: string | null;
  // The token the frame carried, as the request log shows tokens (fingerprint and shape only).
  token?: string;
  bindings?: Binding[];
}

class Hub {
  clients = new Set<Client>();
  listener: pg.Client | null = null;
  frames: FrameRecord[] = [];
  refuseJoins = false;
  replyDelayMs = 0;
  broadcastPerSecond = BROADCAST_PER_SECOND;
  private nextBinding = 1;
  constructor(public t: Tenant, private socketDir: string) {}

  binding(b: Omit<Binding, "id">): Binding {
    return { id: this.nextBinding++, ...b };
  }

  async listen(): Promise<void> {
    if (this.listener) return;
    const c = new pg.Client({ host: this.socketDir, user: "standin", database: this.t.id, application_name: "standin-realtime" });
    this.listener = c;
    c.on("error", () => {
      this.listener = null;
    });
    c.on("notification", (n) => {
      if (n.channel === "standin_access") void this.recheckAccess().catch(() => {});
      else void this.change(Number(n.payload)).catch(() => {});
    });
    await c.connect();
    await c.query("listen standin_changes");
    await c.query("listen standin_access");
  }

  // A share or a team membership changed: every private board topic whose user may no longer
  // read the board is closed for that user.
  async recheckAccess(): Promise<void> {
    for (const c of [...this.clients]) await recheckTopics(this, c);
  }

  record(f: Omit<FrameRecord, "at">) {
    this.frames.push({ at: new Date().toISOString(), ...f });
    if (this.frames.length > 10000) this.frames.splice(0, this.frames.length - 10000);
  }

  async change(id: number): Promise<void> {
    const row = (await this.t.pool.query("select table_name, type, record, old_record, commit_timestamp from standin.change_log where id = $1", [id])).rows[0];
    if (row) await this.deliver(row);
  }

  // Delivers one change to every matching binding whose socket's user may read the row.
  async deliver(row: { table_name: string; type: string; record: any; old_record: any; commit_timestamp: Date }): Promise<void> {
    const cat = await this.t.getCatalog();
    const table = cat.tables.get(row.table_name);
    const columns = table ? table.order.map((n) => ({ name: n, type: table.columns.get(n)!.type })) : [];
    // Matching and the access check use the whole row the log kept; the event carries what the
    // hosted service sends: a DELETE's old row and an UPDATE's old row only by primary key,
    // unless the table keeps full old rows (replica identity full).
    const values = row.record ?? row.old_record ?? {};
    const full = row.type === "UPDATE" && (await this.fullOldRows(row.table_name));
    const old = row.type === "INSERT" ? {} : full ? row.old_record : keyOnly(row.old_record, table?.pk ?? ["id"]);
    const boardId = row.table_name === "boards" ? values.id : values.board_id;
    // As the hosted service does, a DELETE passes every binding of its table whatever its filter,
    // and reaches every subscriber without row security: every subscriber of `elements` gets every
    // element deletion of the project, its old row holding only the key.
    const unfiltered = row.type === "DELETE";
    const readable = new Map<string, boolean>();
    for (const c of this.clients) {
      for (const j of c.topics.values()) {
        const ids = j.bindings.filter((b) => b.schema === "public" && b.table === row.table_name && (b.event === "*" || b.event === row.type) && (unfiltered || matches(b.filter, values))).map((b) => b.id);
        if (!ids.length) continue;
        const sub = String(c.claims.sub ?? "");
        if (!unfiltered && !readable.has(sub)) readable.set(sub, await this.canRead(c.claims, boardId));
        if (!unfiltered && !readable.get(sub)) continue;
        send(c, { join_ref: null, ref: null, topic: j.topic, event: "postgres_changes", payload: {
          ids,
          data: { schema: "public", table: row.table_name, commit_timestamp: row.commit_timestamp.toISOString().replace("Z", "+00:00"), type: row.type,
            columns, record: row.record ?? {}, old_record: old, errors: null },
        } });
      }
    }
  }

  async canRead(claims: Claims, boardId: unknown): Promise<boolean> {
    if (typeof boardId !== "string") return false;
    return asCaller({ tenant: this.t, role: "authenticated", claims }, async (c) =>
      (await c.query("select 1 from public.boards where id = $1", [boardId])).rowCount === 1);
  }

  async fullOldRows(table: string): Promise<boolean> {
    const r = await this.t.pool.query("select c.relreplident = 'f' as full from pg_class c join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public' and c.relname = $1", [table]);
    return r.rows[0]?.full === true;
  }

  close(): void {
    for (const c of this.clients) c.ws.terminate();
    this.clients.clear();
    this.listener?.end().catch(() => {});
    this.listener = null;
  }
}

function keyOnly(row: Record<string, unknown> | null, pk: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!row) return out;
  for (const k of pk.length ? pk : ["id"]) if (k in row) out[k] = row[k];
  return out;
}

// The number of values of an `in.(…)` filter (0 for any other filter).
function inValues(filter: string | undefined): number {
  const m = filter ? /^[a-z_][a-z0-9_]*=in\.\((.*)\)$/is.exec(filter) : null;
  return m ? m[1].split(",").length : 0;
}

// `col=eq.v` and `col=in.(a,b,…)` against a row's values.
function matches(filter: string | undefined, values: Record<string, unknown>): boolean {
  if (!filter) return true;
  const m = /^([a-z_][a-z0-9_]*)=(eq|in)\.(.*)$/i.exec(filter);
  if (!m) return false;
  const v = values[m[1]];
  const text = v === null || v === undefined ? null : String(v);
  if (m[2] === "eq") return text === m[3];
  const list = m[3].replace(/^\(/, "").replace(/\)$/, "").split(",").map((s) => s.trim().replace(/^"(.*)"$/, "$1"));
  return text !== null && list.includes(text);
}

const hubs = new WeakMap<Tenant, Hub>();
export function hubOf(t: Tenant, socketDir: string): Hub {
  let h = hubs.get(t);
  if (!h) hubs.set(t, (h = new Hub(t, socketDir)));
  return h;
}

function encode(c: Client, m: Msg): string {
  return c.v2 ? JSON.stringify([m.join_ref, m.ref, m.topic, m.event, m.payload]) : JSON.stringify(m);
}

function send(c: Client, m: Msg): void {
  if (c.ws.readyState === WebSocket.OPEN) c.ws.send(encode(c, m));
}

// A client's broadcast push in the binary form of wire version 2 (kind 3: lengths of join_ref,
// ref, topic, event and metadata, an encoding byte, the texts, then the payload).
function decodeBinary(buf: Buffer): Msg | null {
  if (buf.length < 7 || buf[0] !== 3) return null;
  const [jl, rl, tl, el, ml] = [buf[1], buf[2], buf[3], buf[4], buf[5]];
  const enc = buf[6];
  let o = 7;
  const take = (n: number) => {
    const s = buf.subarray(o, o + n).toString("utf8");
    o += n;
    return s;
  };
  const join_ref = take(jl), ref = take(rl), topic = take(tl), event = take(el);
  take(ml);
  const rest = buf.subarray(o);
  let inner: unknown;
  try {
    inner = enc === 1 ? JSON.parse(rest.toString("utf8")) : rest.toString("base64");
  } catch {
    return null;
  }
  return { join_ref: join_ref || null, ref: ref || null, topic, event: "broadcast", payload: { type: "broadcast", event, payload: inner } };
}

function parse(c: Client, data: Buffer, isBinary: boolean): Msg | null {
  if (isBinary) return decodeBinary(data);
  try {
    const v = JSON.parse(data.toString("utf8"));
    if (Array.isArray(v) && v.length === 5) return { join_ref: v[0], ref: v[1], topic: v[2], event: v[3], payload: v[4] };
    if (v && typeof v === "object" && typeof v.topic === "string") return { join_ref: v.join_ref ?? null, ref: v.ref ?? null, topic: v.topic, event: v.event, payload: v.payload };
  } catch {
    // not a frame
  }
  return null;
}

const privateBoard = /^realtime:tobrel:(?:presence|broadcast):board:([A-Za-z0-9_-]{1,100})$/;

async function onMessage(hub: Hub, c: Client, m: Msg): Promise<void> {
  const reply = (status: "ok" | "error", response: unknown) => {
    const out = () => send(c, { join_ref: m.join_ref, ref: m.ref, topic: m.topic, event: "phx_reply", payload: { status, response } });
    if (hub.replyDelayMs > 0) setTimeout(out, hub.replyDelayMs);
    else out();
  };
  if (m.topic === "phoenix" && m.event === "heartbeat") {
    c.lastHeartbeat = Date.now();
    return reply("ok", {});
  }
  const joined = c.topics.get(m.topic);
  switch (m.event) {
    case "phx_join": {
      const p = m.payload ?? {};
      const token = typeof p.access_token === "string" ? p.access_token : c.token;
      const v = await verifyAccess(hub.t, token);
      const sub = v.ok ? String(v.claims.sub ?? "") : null;
      const refuse = (reason: string) => {
        hub.record({ kind: "refused", topic: m.topic, user: sub, token: summarize(token) });
        reply("error", { reason });
      };
      if (!v.ok) return refuse(v.expired ? "Token has expired 0 seconds ago" : "Invalid token");
      if (hub.refuseJoins) return refuse("join refused");
      c.token = token;
      c.claims = v.claims;
      const cfg = p.config ?? {};
      const priv = privateBoard.exec(m.topic);
      const isPrivate = !!(cfg.private || priv);
      if (isPrivate && !(await mayRead(hub, c.claims, m.topic))) return refuse("Unauthorized: You do not have permissions to read from this Channel topic");
      // As the hosted service does, the presence key is the client's own choice (only its type
      // is checked; an empty one becomes a random id): nothing ties it, or the entry tracked
      // under it, to the token's user. Windows must not take either for an identity.
      if (cfg.presence?.key !== undefined && typeof cfg.presence.key !== "string") return refuse("presence key must be a string");
      const asked = typeof cfg.presence?.key === "string" ? cfg.presence.key : "";
      const key = asked || randomUUID();
      const raw = Array.isArray(cfg.postgres_changes) ? cfg.postgres_changes : [];
      const wide = raw.find((b: any) => inValues(b?.filter ? String(b.filter) : undefined) > IN_FILTER_MAX);
      if (wide) return refuse(`invalid filter: an in filter takes at most ${IN_FILTER_MAX} values`);
      const bindings = raw.map((b: any) =>
        hub.binding({ event: String(b.event ?? "*"), schema: String(b.schema ?? "public"), table: String(b.table ?? ""), ...(b.filter ? { filter: String(b.filter) } : {}) }));
      c.topics.set(m.topic, { topic: m.topic, joinRef: m.join_ref, bindings, broadcastSelf: !!cfg.broadcast?.self, broadcastAck: !!cfg.broadcast?.ack,
        presenceKey: key, presence: new Map(), private: isPrivate });
      // Row changes, and the access changes that close private topics, come over the listener.
      if (bindings.length || isPrivate) await hub.listen();
      hub.record({ kind: "join", topic: m.topic, user: sub, token: summarize(token), bindings });
      reply("ok", { postgres_changes: bindings.map((b: Binding) => ({ id: b.id, event: b.event, schema: b.schema, table: b.table, ...(b.filter ? { filter: b.filter } : {}) })) });
      if (cfg.presence?.enabled || asked) send(c, { join_ref: m.join_ref, ref: null, topic: m.topic, event: "presence_state", payload: presenceState(hub, m.topic) });
      return;
    }
    case "phx_leave":
      if (joined) leave(hub, c, joined);
      return reply("ok", {});
    case "access_token": {
      const token = m.payload?.access_token;
      if (typeof token !== "string") return;
      const v = await verifyAccess(hub.t, token);
      if (!v.ok) return endTopics(hub, c);
      c.token = token;
      c.claims = v.claims;
      hub.record({ kind: "rotate", topic: m.topic, user: String(v.claims.sub ?? ""), token: summarize(token) });
      // Access to private topics is decided again with every new token.
      return recheckTopics(hub, c);
    }
    case "broadcast": {
      if (!joined) return;
      const now = Date.now();
      c.broadcastAt = c.broadcastAt.filter((at) => now - at < 1000);
      if (c.broadcastAt.length >= hub.broadcastPerSecond) {
        hub.record({ kind: "throttled", topic: m.topic, user: String(c.claims.sub ?? "") || null });
        return;
      }
      c.broadcastAt.push(now);
      for (const o of hub.clients) {
        if (o === c && !joined.broadcastSelf) continue;
        const j = o.topics.get(m.topic);
        if (j) send(o, { join_ref: j.joinRef, ref: null, topic: m.topic, event: "broadcast", payload: m.payload });
      }
      if (joined.broadcastAck && m.ref) reply("ok", {});
      return;
    }
    case "presence": {
      if (!joined) return;
      const now = Date.now();
      c.presenceAt = c.presenceAt.filter((at) => now - at < PRESENCE_WINDOW_MS);
      if (c.presenceAt.length >= PRESENCE_LIMIT) {
        closeTopic(hub, c, joined, "Too many presence messages in a short time: the channel was shut down", "presence rate");
        return;
      }
      c.presenceAt.push(now);
      const key = joined.presenceKey ?? "";
      if (m.payload?.event === "track") {
        const meta = { ...(m.payload.payload ?? {}), phx_ref: String(Math.random()).slice(2, 12) };
        const before = joined.presence.get(key) ?? [];
        joined.presence.set(key, [meta]);
        diff(hub, m.topic, { [key]: { metas: [meta] } }, before.length ? { [key]: { metas: before } } : {});
      } else if (m.payload?.event === "untrack") {
        const before = joined.presence.get(key);
        joined.presence.delete(key);
        if (before) diff(hub, m.topic, {}, { [key]: { metas: before } });
      }
      return reply("ok", {});
    }
  }
}

// An expired or bad token ends the topics of this socket.
function endTopics(hub: Hub, c: Client): void {
  for (const j of [...c.topics.values()]) closeTopic(hub, c, j, "Token has expired", "token expired");
}

// The service shuts one topic of a socket: a `system` error, `phx_close`, and the leave.
function closeTopic(hub: Hub, c: Client, j: Joined, message: string, reason: string): void {
  send(c, { join_ref: j.joinRef, ref: null, topic: j.topic, event: "system", payload: { status: "error", extension: "system", message, channel: j.topic.replace(/^realtime:/, "") } });
  send(c, { join_ref: j.joinRef, ref: null, topic: j.topic, event: "phx_close", payload: {} });
  hub.record({ kind: "closed", topic: j.topic, user: String(c.claims.sub ?? "") || null, reason });
  leave(hub, c, j);
}

// Read access to a private topic, decided as the hosted service decides it: by the project's
// policies on realtime.messages, with realtime.topic() set to the channel. A probe message of the
// topic is written (past row security) and looked for under the user's claims; nothing is kept.
async function mayRead(hub: Hub, claims: Claims, topic: string): Promise<boolean> {
  const channel = topic.replace(/^realtime:/, "");
  const extension = /^tobrel:presence:/.test(channel) ? "presence" : "broadcast";
  const c = await hub.t.pool.connect();
  try {
    await c.query("begin");
    await c.query("insert into realtime.messages (topic, extension, private) values ($1, $2, true)", [channel, extension]);
    await c.query("select set_config('role', 'authenticated', true), set_config('request.jwt.claims', $1, true), set_config('realtime.topic', $2, true)",
      [JSON.stringify(claims), channel]);
    return (await c.query("select 1 from realtime.messages where topic = $1 and extension = $2 limit 1", [channel, extension])).rowCount === 1;
  } finally {
    await c.query("rollback").catch(() => {});
    c.release();
  }
}

// Closes every private topic of the socket its current user may no longer read.
async function recheckTopics(hub: Hub, c: Client): Promise<void> {
  for (const j of [...c.topics.values()]) {
    if (!j.private || c.topics.get(j.topic) !== j) continue;
    if (!(await mayRead(hub, c.claims, j.topic)) && c.topics.get(j.topic) === j)
      closeTopic(hub, c, j, "Unauthorized: You do not have permissions to read from this Channel topic", "access revoked");
  }
}

function presenceState(hub: Hub, topic: string): Record<string, { metas: unknown[] }> {
  const out: Record<string, { metas: unknown[] }> = {};
  for (const c of hub.clients) {
    const j = c.topics.get(topic);
    if (!j) continue;
    for (const [k, metas] of j.presence) out[k] = { metas: [...(out[k]?.metas ?? []), ...metas] };
  }
  return out;
}

function diff(hub: Hub, topic: string, joins: Record<string, unknown>, leaves: Record<string, unknown>): void {
  for (const o of hub.clients) {
    const j = o.topics.get(topic);
    if (j) send(o, { join_ref: j.joinRef, ref: null, topic, event: "presence_diff", payload: { joins, leaves } });
  }
}

function leave(hub: Hub, c: Client, j: Joined): void {
  c.topics.delete(j.topic);
  hub.record({ kind: "leave", topic: j.topic, user: String(c.claims.sub ?? "") || null });
  if (j.presence.size) {
    const leaves: Record<string, unknown> = {};
    for (const [k, metas] of j.presence) leaves[k] = { metas };
    diff(hub, j.topic, {}, leaves);
  }
}

const wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
const heartbeatMs = 60_000;

// Takes an HTTP upgrade on the API port; anything but the realtime path is refused.
export function realtimeUpgrade(registry: Registry) {
  return (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const url = new URL(req.url ?? "/", "http://x");
    const t = url.pathname === "/realtime/v1/websocket" ? registry.byApiKey(url.searchParams.get("apikey") ?? "") : undefined;
    if (!t) {
      socket.end("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const hub = hubOf(t, registry.socketDir);
    wss.handleUpgrade(req, socket, head, (ws) => {
      const c: Client = { ws, v2: url.searchParams.get("vsn") !== "1.0.0", token: "", claims: {}, topics: new Map(), lastHeartbeat: Date.now(), presenceAt: [], broadcastAt: [] };
      hub.clients.add(c);
      const idle = setInterval(() => {
        if (Date.now() - c.lastHeartbeat > heartbeatMs) ws.close(1000, "heartbeat timeout");
        // A token that runs out while the socket sits joined ends its topics too (tenant clock).
        const exp = typeof c.claims.exp === "number" ? c.claims.exp * 1000 : null;
        if (exp !== null && c.topics.size && hub.t.now() >= exp) endTopics(hub, c);
      }, 1000);
      // One message at a time per socket, in order.
      let chain = Promise.resolve();
      ws.on("message", (data, isBinary) => {
        const m = parse(c, data as Buffer, isBinary);
        if (m) chain = chain.then(() => onMessage(hub, c, m)).catch(() => {});
      });
      ws.on("close", () => {
        clearInterval(idle);
        for (const j of [...c.topics.values()]) leave(hub, c, j);
        hub.clients.delete(c);
      });
      ws.on("error", () => {});
    });
  };
}

// Control helpers: drop every socket without a close frame, close every topic, refuse joins, delay
// replies, emit a change, read the frame log.
export async function realtimeControl(hub: Hub, method: string, action: string, input: any): Promise<unknown> {
  switch (`${method} ${action}`) {
    case "POST drop":
      for (const c of hub.clients) c.ws.terminate();
      return { dropped: true };
    case "POST close":
      // Every joined topic shut as the service shuts them (a `system` error, then `phx_close`).
      for (const c of hub.clients)
        for (const j of [...c.topics.values()]) closeTopic(hub, c, j, typeof input.message === "string" ? input.message : "Token has expired", "forced");
      return { closed: true };
    case "POST settings":
      if (typeof input.refuseJoins === "boolean") hub.refuseJoins = input.refuseJoins;
      if (typeof input.replyDelayMs === "number") hub.replyDelayMs = Math.max(0, Math.min(input.replyDelayMs, 60_000));
      if (typeof input.broadcastPerSecond === "number") hub.broadcastPerSecond = Math.max(1, Math.min(Math.floor(input.broadcastPerSecond), 10_000));
      return { refuseJoins: hub.refuseJoins, replyDelayMs: hub.replyDelayMs, broadcastPerSecond: hub.broadcastPerSecond };
    case "POST emit":
      await hub.deliver({ table_name: String(input.table), type: String(input.type ?? "UPDATE"), record: input.record ?? null, old_record: input.old_record ?? null, commit_timestamp: new Date() });
      return { emitted: true };
    case "GET frames":
      return hub.frames;
  }
  return null;
}
