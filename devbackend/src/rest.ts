// The REST engine: a subset of PostgREST over the tenant's public schema. Identifiers come only
// from the catalog; every value from a request is a bound parameter.
import type pg from "pg";
import { Catalog, Fn, Table, ident, literal } from "./catalog.ts";
import { HttpError, Reply, empty, json, raw } from "./reply.ts";
import type { Tenant } from "./tenants.ts";

export interface Claims {
  sub?: string;
  role?: string;
  [k: string]: unknown;
}

export interface DbContext {
  tenant: Tenant;
  role: "anon" | "authenticated";
  claims: Claims;
}

export interface RestRequest extends DbContext {
  method: string;
  path: string; // after /rest/v1
  rawQuery: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
  pageCap: number | null;
}

function pgrst(status: number, code: string, message: string, details: string | null = null, hint: string | null = null): HttpError {
  return new HttpError(json(status, { code, details, hint, message }));
}

// PostgREST's SQLSTATE to HTTP status map.
export function statusOf(code: string, role: string): number {
  if (code === "P0001") return 400;
  if (code.startsWith("P0")) return 500;
  if (code === "23503" || code === "23505") return 409;
  if (code === "42501") return role === "anon" ? 401 : 403;
  if (code === "42883" || code === "42P01") return 404;
  const cls = code.slice(0, 2);
  if (cls === "08" || cls === "53") return 503;
  if (["25", "40", "54", "55", "57", "XX"].includes(cls)) return 500;
  return 400;
}

export function pgErrorReply(e: unknown, role: string): Reply {
  const err = e as pg.DatabaseError;
  if (err && typeof err.code === "string" && /^[0-9A-Z]{5}$/.test(err.code)) {
    return json(statusOf(err.code, role), {
      code: err.code,
      details: err.detail ?? null,
      hint: err.hint ?? null,
      message: err.message,
    });
  }
  throw e;
}

// Runs `work` in one transaction under the caller's role and claims.
export async function asCaller<T>(ctx: DbContext, work: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  const client = await ctx.tenant.pool.connect();
  let broken = false;
  try {
    await client.query("begin");
    const st = ctx.tenant.settings;
    const switches = { serverAssignedId: st.serverAssignedId, sortKeysPartial: st.sortKeysPartial, snapshotEvery: st.snapshotEvery };
    await client.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), set_config('standin.switches', $3, true)",
      [ctx.role, JSON.stringify(ctx.claims), JSON.stringify(switches)]);
    const off = ctx.tenant.settings.timestampOffset;
    if (off && /^[+-]\d\d:\d\d$/.test(off)) await client.query(`set local time zone interval ${literal(off)} hour to minute`);
    const out = await work(client);
    await client.query("commit");
    return out;
  } catch (e) {
    await client.query("rollback").catch(() => {
      broken = true;
    });
    throw e;
  } finally {
    client.release(broken);
  }
}

// Query decoding as PostgREST does it: "+" is a space, then percent-decoding.
function decode(s: string): string {
  const t = s.replace(/\+/g, " ");
  try {
    return decodeURIComponent(t);
  } catch {
    throw pgrst(400, "PGRST100", `failed to parse query string: ${t}`);
  }
}

export function parseQuery(rawQuery: string): [string, string][] {
  if (!rawQuery) return [];
  return rawQuery.split("&").filter(Boolean).map((kv) => {
    const i = kv.indexOf("=");
    return i < 0 ? [decode(kv), ""] : [decode(kv.slice(0, i)), decode(kv.slice(i + 1))];
  });
}

// Splits at commas outside parentheses and double quotes.
function splitTop(s: string): string[] {
  const out: string[] = [];
  let depth = 0, quoted = false, cur = "";
  for (let i = 0; i < s.length; i++) {
    const ch = s[i];
    if (ch === '"' && s[i - 1] !== "\\") quoted = !quoted;
    if (!quoted) {
      if (ch === "(") depth++;
      if (ch === ")") depth--;
      if (ch === "," && depth === 0) {
        out.push(cur);
        cur = "";
        continue;
      }
    }
    cur += ch;
  }
  if (cur !== "" || out.length) out.push(cur);
  return out;
}

function unquote(v: string): string {
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return v.slice(1, -1).replace(/\\(.)/g, "$1");
  return v;
}

class Sql {
  params: unknown[] = [];
  bind(v: unknown): string {
    this.params.push(v);
    return `$${this.params.length}`;
  }
}

function column(table: Table, name: string): string {
  if (!table.columns.has(name)) throw pgrst(400, "42703", `column ${table.name}.${name} does not exist`);
  return name;
}

const ops: Record<string, string> = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=", like: "like", ilike: "ilike" };

// One "op.value" condition on a column of alias `a`.
function condition(sql: Sql, table: Table, a: string, col: string, expr: string): string {
  column(table, col);
  const c = `${a}.${ident(col)}`;
  let negate = false;
  let e = expr;
  if (e.startsWith("not.")) {
    negate = true;
    e = e.slice(4);
  }
  const dot = e.indexOf(".");
  if (dot < 0) throw pgrst(400, "PGRST100", `"failed to parse filter (${expr})" (line 1, column 1)`);
  const op = e.slice(0, dot);
  const val = e.slice(dot + 1);
  let out: string;
  if (op in ops) {
    const v = op === "like" || op === "ilike" ? val.replace(/\*/g, "%") : val;
    out = `${c} ${ops[op]} ${sql.bind(v)}`;
  } else if (op === "is") {
    const v = val.toLowerCase();
    if (!["null", "true", "false", "unknown"].includes(v)) throw pgrst(400, "PGRST100", `"failed to parse filter (${expr})" (line 1, column 4)`);
    out = `${c} is ${v}`;
  } else if (op === "in") {
    if (!val.startsWith("(") || !val.endsWith(")")) throw pgrst(400, "PGRST100", `"failed to parse filter (${expr})" (line 1, column 4)`);
    const items = splitTop(val.slice(1, -1)).map(unquote);
    out = `${c} = any(${sql.bind(items)}::${table.columns.get(col)!.type}[])`;
  } else {
    throw pgrst(400, "PGRST100", `"failed to parse filter (${expr})" (line 1, column 1)`);
  }
  return negate ? `not (${out})` : out;
}

// or=(a.op.v,b.op.v) and and=(...), nested.
function logic(sql: Sql, table: Table, a: string, kind: "or" | "and", body: string): string {
  if (!body.startsWith("(") || !body.endsWith(")")) throw pgrst(400, "PGRST100", `"failed to parse logic tree (${body})" (line 1, column 1)`);
  const parts = splitTop(body.slice(1, -1)).map((item) => {
    for (const k of ["or", "and", "not.or", "not.and"] as const) {
      if (item.startsWith(k + "(")) {
        const inner = logic(sql, table, a, k.endsWith("or") ? "or" : "and", item.slice(k.length));
        return k.startsWith("not.") ? `not ${inner}` : inner;
      }
    }
    const d = item.indexOf(".");
    if (d < 0) throw pgrst(400, "PGRST100", `"failed to parse logic tree (${body})" (line 1, column 1)`);
    return condition(sql, table, a, item.slice(0, d), item.slice(d + 1));
  });
  if (!parts.length) throw pgrst(400, "PGRST100", `"failed to parse logic tree (${body})" (line 1, column 1)`);
  return "(" + parts.join(kind === "or" ? " or " : " and ") + ")";
}

const reserved = new Set(["select", "order", "limit", "offset", "columns", "on_conflict"]);

function whereClause(sql: Sql, table: Table, a: string, q: [string, string][]): string {
  const conds: string[] = [];
  for (const [k, v] of q) {
    if (reserved.has(k)) continue;
    if (k === "or" || k === "and") conds.push(logic(sql, table, a, k, v));
    else if (k === "not.or" || k === "not.and") conds.push(`not ${logic(sql, table, a, k.slice(4) as "or" | "and", v)}`);
    else conds.push(condition(sql, table, a, k, v));
  }
  return conds.length ? " where " + conds.join(" and ") : "";
}

function orderClause(table: Table, a: string, spec: string | undefined): string {
  if (!spec) return "";
  const items = spec.split(",").map((item) => {
    const parts = item.split(".");
    const col = column(table, parts[0]);
    let dir = "";
    let nulls = "";
    for (const p of parts.slice(1)) {
      if (p === "asc" || p === "desc") dir = " " + p;
      else if (p === "nullsfirst") nulls = " nulls first";
      else if (p === "nullslast") nulls = " nulls last";
      else throw pgrst(400, "PGRST100", `"failed to parse order (${spec})" (line 1, column 1)`);
    }
    return `${a}.${ident(col)}${dir}${nulls}`;
  });
  return " order by " + items.join(", ");
}

interface SelectItem {
  alias: string;
  name: string;
  children: SelectItem[] | null; // an embedded relation
}

// `count()`, `col.sum()` and the like: aggregates are off on the hosted service.
const aggregate = /^(?:[^:(]*:)?(?:[a-z_][a-z0-9_]*\.)?(?:count|sum|avg|min|max)\(\)(?:::[a-z0-9_]+)?$/i;

function parseSelect(spec: string): SelectItem[] {
  return splitTop(spec.replace(/\s+/g, "")).filter(Boolean).map((item) => {
    if (aggregate.test(item)) throw pgrst(400, "PGRST123", "Use of aggregate functions is not allowed");
    let alias: string | null = null;
    let rest = item;
    const colon = rest.indexOf(":");
    const paren = rest.indexOf("(");
    if (colon > 0 && (paren < 0 || colon < paren) && rest[colon + 1] !== ":") {
      alias = rest.slice(0, colon);
      rest = rest.slice(colon + 1);
    }
    if (rest.includes("(")) {
      const p = rest.indexOf("(");
      if (!rest.endsWith(")")) throw pgrst(400, "PGRST100", `"failed to parse select parameter (${spec})" (line 1, column 1)`);
      let name = rest.slice(0, p);
      const bang = name.indexOf("!");
      if (bang >= 0) name = name.slice(0, bang);
      return { alias: alias ?? name, name, children: parseSelect(rest.slice(p + 1, -1)) };
    }
    const cast = rest.indexOf("::");
    if (cast >= 0) rest = rest.slice(0, cast);
    return { alias: alias ?? rest, name: rest, children: null };
  });
}

let aliasSeq = 0;

// The select list over alias `a` of `table`, embedding related rows through foreign keys.
function selectList(cat: Catalog, table: Table, a: string, items: SelectItem[]): string {
  const out: string[] = [];
  for (const it of items) {
    if (it.children === null) {
      if (it.name === "*") {
        for (const c of table.order) out.push(`${a}.${ident(c)}`);
      } else {
        out.push(`${a}.${ident(column(table, it.name))} as ${ident(it.alias)}`);
      }
      continue;
    }
    const target = cat.tables.get(it.name);
    const none = pgrst(400, "PGRST200", `Could not find a relationship between '${table.name}' and '${it.name}' in the schema cache`,
      `Searched for a foreign key relationship between '${table.name}' and '${it.name}' in the schema 'public', but no matches were found.`);
    if (!target) throw none;
    const e = `_e${++aliasSeq}`;
    const inner = selectList(cat, target, e, it.children);
    const toOne = table.fks.find((f) => f.refTable === target.name);
    if (toOne) {
      const join = toOne.cols.map((c, i) => `${e}.${ident(toOne.refCols[i])} = ${a}.${ident(c)}`).join(" and ");
      out.push(`(select to_json(${e}_r) from (select ${inner} from public.${ident(target.name)} ${e} where ${join}) ${e}_r) as ${ident(it.alias)}`);
      continue;
    }
    const toMany = target.fks.find((f) => f.refTable === table.name);
    if (toMany) {
      const join = toMany.cols.map((c, i) => `${e}.${ident(c)} = ${a}.${ident(toMany.refCols[i])}`).join(" and ");
      out.push(`coalesce((select json_agg(${e}_r) from (select ${inner} from public.${ident(target.name)} ${e} where ${join}) ${e}_r), '[]'::json) as ${ident(it.alias)}`);
      continue;
    }
    throw none;
  }
  return out.join(", ");
}

function tableOf(cat: Catalog, name: string): Table {
  const t = cat.tables.get(name);
  if (!t) {
    throw pgrst(404, "PGRST205", `Could not find the table 'public.${name}' in the schema cache`);
  }
  return t;
}

function header(req: RestRequest, name: string): string | undefined {
  const v = req.headers[name.toLowerCase()];
  return Array.isArray(v) ? v.join(",") : v;
}

// The preferences the hosted service knows; with `handling=strict` any other is refused.
const knownPreference = /^(?:return=(?:minimal|headers-only|representation)|count=(?:exact|planned|estimated)|resolution=(?:merge-duplicates|ignore-duplicates)|missing=(?:default|null)|handling=(?:lenient|strict)|tx=(?:commit|rollback)|timezone=.+|max-affected=\d+|params=single-object)$/;

function prefer(req: RestRequest): Set<string> {
  const p = header(req, "prefer");
  const set = new Set((p ?? "").split(",").map((s) => s.trim()).filter(Boolean));
  if (set.has("handling=strict")) {
    const bad = [...set].filter((x) => !knownPreference.test(x));
    if (bad.length) throw pgrst(400, "PGRST122", "Invalid preferences given with handling=strict", `Invalid preferences: ${bad.join(", ")}`);
  }
  return set;
}

// The most rows one response holds, as the hosted service's row limit: every table read and every
// set-returning procedure is cut there, whatever limit or range was asked.
export const MAX_ROWS = 1000;

interface Paging {
  offset: number;
  limit: number;
  wantCount: boolean;
}

// limit and offset from the query, narrowed by a Range header, then by the row limit (and a pageCap fault).
function paging(req: RestRequest, qmap: Map<string, string>): Paging {
  let offset = Number(qmap.get("offset") ?? "0");
  let limit: number | null = qmap.has("limit") ? Number(qmap.get("limit")) : null;
  if (!Number.isInteger(offset) || offset < 0 || (limit !== null && (!Number.isInteger(limit) || limit < 0))) {
    throw pgrst(400, "PGRST100", "limit and offset must be non-negative integers");
  }
  const range = header(req, "range");
  if (range) {
    const m = /^(?:items=)?\s*(\d+)-(\d*)\s*$/.exec(range);
    if (m) {
      const first = Number(m[1]);
      const last = m[2] === "" ? null : Number(m[2]);
      if (last !== null && last < first) {
        throw pgrst(416, "PGRST103", "Requested range not satisfiable", "The lower boundary must be lower than or equal to the upper boundary in the Range header.");
      }
      offset += first;
      if (last !== null) limit = limit === null ? last - first + 1 : Math.min(limit, last - first + 1);
    }
  }
  limit = limit === null ? MAX_ROWS : Math.min(limit, MAX_ROWS);
  if (req.pageCap !== null) limit = Math.min(limit, req.pageCap);
  return { offset, limit, wantCount: prefer(req).has("count=exact") };
}

function pagingSql(p: Paging): string {
  return ` limit ${p.limit}${p.offset ? ` offset ${p.offset}` : ""}`;
}

const jsonType: [string, string] = ["Content-Type", "application/json; charset=utf-8"];

// Whether the caller asked for one object instead of an array.
function singular(req: RestRequest): boolean {
  return /application\/vnd\.pgrst\.object(\+json)?/i.test(header(req, "accept") ?? "");
}

// The one object of a singular request, or 406 PGRST116 when the rows are not exactly one.
function singularReply(status: number, body: string, rows: number, extra: [string, string][] = []): Reply {
  if (rows !== 1) {
    return json(406, { code: "PGRST116", details: `The result contains ${rows} rows`, hint: null, message: "Cannot coerce the result to a single JSON object" });
  }
  const v = JSON.parse(body);
  return raw(status, JSON.stringify(Array.isArray(v) ? v[0] : v), [...extra, ["Content-Type", "application/vnd.pgrst.object+json; charset=utf-8"]]);
}

// A page of rows with its Content-Range, as a table read and a set-returning procedure answer it.
function pageReply(req: RestRequest, p: Paging, body: string, rows: number, total: number | null): Reply {
  if (total !== null && p.offset > 0 && p.offset >= total) {
    return json(416, { code: "PGRST103", details: `An offset of ${p.offset} was requested, but there are only ${total} rows.`, hint: null, message: "Requested range not satisfiable" },
      [["Content-Range", `*/${total}`]]);
  }
  const totalText = total === null ? "*" : String(total);
  const contentRange = rows === 0 ? `*/${totalText}` : `${p.offset}-${p.offset + rows - 1}/${totalText}`;
  if (singular(req)) return singularReply(200, body, rows, [["Content-Range", contentRange]]);
  const status = total !== null && rows < total && rows > 0 ? 206 : 200;
  return raw(status, body, [["Content-Range", contentRange], jsonType]);
}

async function get(req: RestRequest, cat: Catalog, table: Table): Promise<Reply> {
  const q = parseQuery(req.rawQuery);
  const qmap = new Map(q);
  const sql = new Sql();
  const items = parseSelect(qmap.get("select") || "*");
  const list = selectList(cat, table, "t", items) || "null as _";
  const where = whereClause(sql, table, "t", q);
  const order = orderClause(table, "t", qmap.get("order"));
  const p = paging(req, qmap);
  const { body, rows, total } = await asCaller(req, async (c) => {
    let total: number | null = null;
    if (p.wantCount) {
      const r = await c.query<{ n: string }>(`select count(*) as n from public.${ident(table.name)} t${where}`, sql.params);
      total = Number(r.rows[0].n);
    }
    const r = await c.query<{ body: string; n: string }>(
      `select coalesce(json_agg(_r), '[]')::text as body, count(*) as n from (select ${list} from public.${ident(table.name)} t${where}${order}${pagingSql(p)}) _r`,
      sql.params,
    );
    return { body: r.rows[0].body, rows: Number(r.rows[0].n), total };
  });
  return pageReply(req, p, body, rows, total);
}

function parseJsonBody(req: RestRequest): unknown {
  const text = req.body.toString("utf8");
  if (text.trim() === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    throw pgrst(400, "PGRST102", "Empty or invalid json");
  }
}

// The body as the database is to read it: the text as received, never a re-encoding of the
// parsed value, so numbers keep every digit (a jsonb column stores them exactly, beyond the range
// of a JavaScript number, as the hosted service does).
function bodyText(req: RestRequest): string {
  return req.body.toString("utf8");
}

function bodyColumns(table: Table, rows: Record<string, unknown>[]): string[] {
  const keys = Object.keys(rows[0] ?? {});
  for (const r of rows) {
    const k = Object.keys(r);
    if (k.length !== keys.length || k.some((x) => !keys.includes(x))) throw pgrst(400, "PGRST102", "All object keys must match");
  }
  for (const k of keys) {
    if (!table.columns.has(k)) throw pgrst(400, "PGRST204", `Could not find the '${k}' column of '${table.name}' in the schema cache`);
  }
  return keys;
}

function written(req: RestRequest, cat: Catalog, table: Table, status: number, body: string, pref: Set<string>): Reply {
  const code = status === 204 ? 200 : status;
  if (pref.has("return=representation")) {
    return singular(req) ? singularReply(code, body, (JSON.parse(body) as unknown[]).length) : raw(code, body, [jsonType]);
  }
  return empty(status === 201 ? 201 : 204);
}

async function post(req: RestRequest, cat: Catalog, table: Table): Promise<Reply> {
  const parsed = parseJsonBody(req);
  const rows = Array.isArray(parsed) ? parsed : parsed && typeof parsed === "object" ? [parsed] : null;
  if (!rows || rows.some((r) => !r || typeof r !== "object" || Array.isArray(r))) throw pgrst(400, "PGRST102", "Empty or invalid json");
  const q = parseQuery(req.rawQuery);
  const qmap = new Map(q);
  const cols = bodyColumns(table, rows as Record<string, unknown>[]);
  const pref = prefer(req);
  const sql = new Sql();
  const p = sql.bind(Array.isArray(parsed) ? bodyText(req) : `[${bodyText(req)}]`);
  const colList = cols.map(ident).join(", ");
  let conflict = "";
  const target = qmap.get("on_conflict") ? qmap.get("on_conflict")!.split(",").map((c) => column(table, c)) : table.pk;
  if (pref.has("resolution=merge-duplicates") && target.length) {
    const sets = cols.filter((c) => !target.includes(c)).map((c) => `${ident(c)} = excluded.${ident(c)}`);
    conflict = ` on conflict (${target.map(ident).join(", ")}) do ${sets.length ? "update set " + sets.join(", ") : "nothing"}`;
  } else if (pref.has("resolution=ignore-duplicates") && target.length) {
    conflict = ` on conflict (${target.map(ident).join(", ")}) do nothing`;
  }
  const insert = cols.length
    ? `insert into public.${ident(table.name)} as t (${colList}) select ${colList} from json_populate_recordset(null::public.${ident(table.name)}, ${p}::json)${conflict}`
    : `insert into public.${ident(table.name)} as t default values`;
  const representation = pref.has("return=representation");
  const list = representation ? selectList(cat, table, "t", parseSelect(qmap.get("select") || "*")) : "";
  // A key of a row the caller may not see is refused by the schema's own rule (a trigger on the
  // table), as row security refuses it: the service adds nothing.
  const body = await asCaller(req, async (c) => {
    if (!representation) {
      await c.query(insert, sql.params);
      return "";
    }
    const r = await c.query<{ body: string }>(
      `with _w as (${insert} returning t.*) select coalesce(json_agg(_r), '[]')::text as body from (select ${list} from _w t) _r`,
      sql.params,
    );
    return r.rows[0].body;
  });
  return written(req, cat, table, 201, body, pref);
}

async function patch(req: RestRequest, cat: Catalog, table: Table): Promise<Reply> {
  const parsed = parseJsonBody(req);
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw pgrst(400, "PGRST102", "Empty or invalid json");
  const q = parseQuery(req.rawQuery);
  const qmap = new Map(q);
  const cols = bodyColumns(table, [parsed as Record<string, unknown>]);
  const pref = prefer(req);
  const sql = new Sql();
  const p = sql.bind(bodyText(req));
  const where = whereClause(sql, table, "t", q);
  const representation = pref.has("return=representation");
  if (!cols.length) return representation ? raw(200, "[]", [["Content-Type", "application/json; charset=utf-8"]]) : empty(204);
  const sets = cols.map((c) => `${ident(c)} = _b.${ident(c)}`).join(", ");
  const update = `update public.${ident(table.name)} as t set ${sets} from (select * from json_populate_record(null::public.${ident(table.name)}, ${p}::json)) _b${where}`;
  const list = representation ? selectList(cat, table, "t", parseSelect(qmap.get("select") || "*")) : "";
  const body = await asCaller(req, async (c) => {
    if (!representation) {
      await c.query(update, sql.params);
      return "";
    }
    const r = await c.query<{ body: string }>(
      `with _w as (${update} returning t.*) select coalesce(json_agg(_r), '[]')::text as body from (select ${list} from _w t) _r`,
      sql.params,
    );
    return r.rows[0].body;
  });
  return written(req, cat, table, 204, body, pref);
}

async function del(req: RestRequest, cat: Catalog, table: Table): Promise<Reply> {
  const q = parseQuery(req.rawQuery);
  const qmap = new Map(q);
  const pref = prefer(req);
  const sql = new Sql();
  const where = whereClause(sql, table, "t", q);
  const representation = pref.has("return=representation");
  const stmt = `delete from public.${ident(table.name)} as t${where}`;
  const list = representation ? selectList(cat, table, "t", parseSelect(qmap.get("select") || "*")) : "";
  const body = await asCaller(req, async (c) => {
    if (!representation) {
      await c.query(stmt, sql.params);
      return "";
    }
    const r = await c.query<{ body: string }>(
      `with _w as (${stmt} returning t.*) select coalesce(json_agg(_r), '[]')::text as body from (select ${list} from _w t) _r`,
      sql.params,
    );
    return r.rows[0].body;
  });
  return written(req, cat, table, 204, body, pref);
}

function findFunction(cat: Catalog, name: string, keys: string[]): Fn | null {
  for (const f of cat.functions.get(name) ?? []) {
    const names = f.args.map((a) => a.name);
    if (keys.some((k) => !names.includes(k))) continue;
    if (f.args.some((a) => !a.hasDefault && !keys.includes(a.name))) continue;
    return f;
  }
  return null;
}

function argExpr(sql: string, name: string, type: string): string {
  const key = literal(name);
  if (type === "json" || type === "jsonb") return `(${sql}::jsonb -> ${key})::${type}`;
  if (type.endsWith("[]")) return `(select array_agg(_x) from jsonb_array_elements_text(${sql}::jsonb -> ${key}) _x)::${type}`;
  return `(${sql}::jsonb ->> ${key})::${type}`;
}

// Procedures whose reply the service shapes (test switches of the tenant), by name.
export const rpcShapers = new Map<string, (body: string, input: Record<string, unknown>, tenant: Tenant) => Reply>();

async function rpc(req: RestRequest, cat: Catalog, name: string): Promise<Reply> {
  if (req.method !== "POST") throw pgrst(405, "PGRST101", "Only POST is allowed for this function");
  const parsed = parseJsonBody(req) ?? {};
  if (typeof parsed !== "object" || Array.isArray(parsed)) throw pgrst(400, "PGRST102", "Empty or invalid json");
  const keys = Object.keys(parsed as object);
  const fn = findFunction(cat, name, keys);
  if (!fn) {
    const sorted = [...keys].sort();
    const withParams = sorted.length ? `with parameters ${sorted.join(", ")}` : "without parameters";
    throw pgrst(404, "PGRST202", sorted.length ? `Could not find the function public.${name}(${sorted.join(", ")}) in the schema cache` : `Could not find the function public.${name} without parameters in the schema cache`,
      `Searched for the function public.${name} ${withParams} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`);
  }
  const sql = new Sql();
  const p = sql.bind(bodyText(req));
  const args = fn.args.filter((a) => keys.includes(a.name)).map((a) => `${ident(a.name)} => ${argExpr(p, a.name, a.type)}`).join(", ");
  if (!args) sql.params = []; // a call without arguments binds nothing
  const call = `public.${ident(fn.name)}(${args})`;
  if (fn.retset) {
    const p = paging(req, new Map(parseQuery(req.rawQuery)));
    const { body, rows, total } = await asCaller(req, async (c) => {
      // One call: the page and the count come from the same rows.
      const r = await c.query<{ body: string; n: string; total: string }>(
        `with _all as (select _r, row_number() over () as _i from ${call} _r)
         select coalesce((select json_agg(_r order by _i) from (select _r, _i from _all order by _i${pagingSql(p)}) _p), '[]')::text as body,
                (select count(*) from (select 1 from _all order by _i${pagingSql(p)}) _q) as n, (select count(*) from _all) as total`,
        sql.params);
      return { body: r.rows[0].body, rows: Number(r.rows[0].n), total: p.wantCount ? Number(r.rows[0].total) : null };
    });
    const shaper = rpcShapers.get(name);
    if (shaper) return shaper(body, parsed as Record<string, unknown>, req.tenant);
    return pageReply(req, p, body, rows, total);
  }
  let stmt: string;
  if (fn.composite) stmt = `select to_json(_r)::text as body from ${call} _r`;
  else if (fn.retType === "void") stmt = `select ${call}, null::text as body`;
  else stmt = `select to_json(${call})::text as body`;
  const body = await asCaller(req, async (c) => (await c.query<{ body: string | null }>(stmt, sql.params)).rows[0]?.body ?? null);
  if (fn.retType === "void") return empty(204);
  const shaper = rpcShapers.get(name);
  if (shaper) return shaper(body ?? "null", parsed as Record<string, unknown>, req.tenant);
  if (singular(req)) return singularReply(200, body ?? "null", body === null || body === "null" ? 0 : 1);
  return raw(200, body ?? "null", [jsonType]);
}

export async function handleRest(req: RestRequest): Promise<Reply> {
  const cat = await req.tenant.getCatalog();
  const segs = req.path.split("/").filter(Boolean);
  try {
    if (segs[0] === "rpc" && segs.length === 2) return await rpc(req, cat, segs[1]);
    if (segs.length !== 1) throw pgrst(404, "PGRST125", `Invalid path specified in request URL`);
    const table = tableOf(cat, segs[0]);
    switch (req.method) {
      case "GET":
      case "HEAD":
        return await get(req, cat, table);
      case "POST":
        return await post(req, cat, table);
      case "PATCH":
        return await patch(req, cat, table);
      case "DELETE":
        return await del(req, cat, table);
      default:
        throw pgrst(405, "PGRST117", `Unsupported HTTP method: ${req.method}`);
    }
  } catch (e) {
    if (e instanceof HttpError) return e.reply;
    return pgErrorReply(e, req.role);
  }
}
