// Tenants: one database each (copied from the template), a publishable key, a token secret, an
// object-store area and their own fault rules and request log. The registry lives in a control
// database so a restarted service finds every tenant again.
import { randomBytes, randomInt } from "node:crypto";
import { readFile } from "node:fs/promises";
import { mkdir, rm } from "node:fs/promises";
import path from "node:path";
import pg from "pg";
import { Catalog, loadCatalog } from "./catalog.ts";
import { FaultSet } from "./faults.ts";
import { RequestLog } from "./log.ts";

// Settings a test may change per tenant; the defaults are the real service's behaviour unless said.
export interface TenantSettings {
  tokenTtl: number; // access-token lifetime in seconds (0 and negative force refreshes)
  refreshReuseInterval: number; // seconds a spent refresh token still answers (strict: 0)
  signupMode: "autoconfirm" | "confirm";
  passwordMinLength: number;
  passwordRequireSymbol: boolean;
  loginFailuresPerMinute: number; // then 429
  emailsPerMinute: number; // signup and recovery mails, then 429
  tokenReply: string | null; // reply mode of the token grants (see auth.ts)
  oauthUser: string | null; // the user the simulated identity provider signs in
  oauthError: { error: string; error_code?: string; error_description?: string } | null;
  oauthDoubleRedirect: boolean; // the "browser" also delivers a second callback at once
  signedUrlMode: string | null; // reply mode of get-signed-url (see functions.ts)
  successFalse: boolean; // edge functions answer 200 {success:false}
  exportPerDay: number;
  timestampOffset: string | null; // e.g. "+02:00": timestamps in replies carry this offset
  upsertReply: string | null; // reply shape of upsert_board_atomic (see saves.ts)
  serverAssignedId: boolean; // upsert_board_atomic creates keep the board under an id of ours
  sortKeysPartial: boolean; // set_board_sort_keys refuses every second item
  snapshotEvery: number; // at most one snapshot per board per this many seconds (0: every save)
  largeUploads: boolean; // upload-to-wasabi takes up to 200 MiB (benchmarks) instead of 50 MiB
  presignMode: string | null; // plan-shape faults of upload-to-wasabi presign (see storage.ts)
  completeUnsupported: boolean; // upload-to-wasabi complete answers 400 image_unsupported
  s3EchoCanonicalRequest: boolean; // object-store signature errors echo the canonical request
  renameKeepsOldSlug: boolean; // publish-board rename keeps the old address live for 30 days
}

export const defaultSettings: TenantSettings = {
  tokenTtl: 3600,
  refreshReuseInterval: 0,
  signupMode: "autoconfirm",
  passwordMinLength: 6,
  passwordRequireSymbol: false,
  loginFailuresPerMinute: 30,
  emailsPerMinute: 30,
  tokenReply: null,
  oauthUser: null,
  oauthError: null,
  oauthDoubleRedirect: false,
  signedUrlMode: null,
  successFalse: false,
  exportPerDay: 1,
  timestampOffset: null,
  upsertReply: null,
  serverAssignedId: false,
  sortKeysPartial: false,
  snapshotEvery: 0,
  largeUploads: false,
  presignMode: null,
  completeUnsupported: false,
  s3EchoCanonicalRequest: false,
  renameKeepsOldSlug: true,
};

export interface TenantRow {
  id: string;
  anon_key: string;
  jwt_secret: string;
  s3_access_key: string;
  s3_secret_key: string;
  variant: string | null;
  settings: Partial<TenantSettings>;
  clock_offset: number;
}

export class Tenant {
  pool: pg.Pool;
  faults = new FaultSet();
  log = new RequestLog();
  outbox: { kind: string; email: string; link: string; at: string }[] = [];
  catalog: Catalog | null = null;
  loginFailures: number[] = [];
  mails: number[] = [];
  refreshCounts = new Map<string, number>();
  settings: TenantSettings;
  clockOffset: number;
  secretKey: Uint8Array;

  constructor(public row: TenantRow, private registry: Registry) {
    this.settings = { ...defaultSettings, ...row.settings };
    this.clockOffset = row.clock_offset;
    this.secretKey = Buffer.from(row.jwt_secret, "utf8");
    this.pool = new pg.Pool({
      host: registry.socketDir,
      user: "standin",
      database: row.id,
      max: 16,
      idleTimeoutMillis: 5000,
      application_name: "standin",
    });
    this.pool.on("error", () => {}); // an idle client's broken connection is dropped by the pool
  }

  get id(): string {
    return this.row.id;
  }

  // The tenant's notion of now, in milliseconds.
  now(): number {
    return Date.now() + this.clockOffset * 1000;
  }

  async getCatalog(): Promise<Catalog> {
    if (!this.catalog) this.catalog = await loadCatalog(this.pool);
    return this.catalog;
  }

  objectDir(): string {
    return path.join(this.registry.runDir, "objects", this.id);
  }

  async saveSettings(patch: Partial<TenantSettings>): Promise<void> {
    for (const k of Object.keys(patch)) {
      if (!(k in defaultSettings)) throw new Error(`unknown setting ${k}`);
    }
    Object.assign(this.settings, patch);
    this.row.settings = { ...this.row.settings, ...patch };
    await this.registry.control.query("update tenants set settings = $2 where id = $1", [this.id, JSON.stringify(this.row.settings)]);
  }

  async setClock(offsetSeconds: number): Promise<void> {
    this.clockOffset = offsetSeconds;
    await this.registry.control.query("update tenants set clock_offset = $2 where id = $1", [this.id, offsetSeconds]);
  }
}

const alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const lower = "abcdefghijklmnopqrstuvwxyz0123456789";
function randomText(n: number, alphabet = alnum): string {
  let s = "";
  for (let i = 0; i < n; i++) s += alphabet[randomInt(alphabet.length)];
  return s;
}

export class Registry {
  control: pg.Pool;
  private byId = new Map<string, Tenant>();
  private byKey = new Map<string, Tenant>();

  constructor(public socketDir: string, public runDir: string, private sqlDir: string) {
    this.control = new pg.Pool({ host: socketDir, user: "standin", database: "standin_control", max: 4 });
    this.control.on("error", () => {});
  }

  async load(): Promise<void> {
    await this.control.query(`create table if not exists tenants (
      id text primary key, anon_key text not null unique, jwt_secret text not null,
      s3_access_key text not null, s3_secret_key text not null, variant text,
      settings jsonb not null default '{}', clock_offset double precision not null default 0,
      created_at timestamptz not null default now())`);
    const { rows } = await this.control.query<TenantRow>("select * from tenants");
    for (const r of rows) this.add(r);
  }

  private add(row: TenantRow): Tenant {
    const t = new Tenant(row, this);
    this.byId.set(row.id, t);
    this.byKey.set(row.anon_key, t);
    return t;
  }

  get(id: string): Tenant | undefined {
    return this.byId.get(id);
  }

  byApiKey(key: string): Tenant | undefined {
    return this.byKey.get(key);
  }

  all(): Tenant[] {
    return [...this.byId.values()];
  }

  async create(variant: string | null): Promise<Tenant> {
    if (variant !== null && !/^[a-z][a-z0-9_]{0,30}$/.test(variant)) throw new Error("bad variant name");
    let variantSql: string | null = null;
    if (variant !== null) {
      variantSql = await readFile(path.join(this.sqlDir, "variants", `${variant}.sql`), "utf8").catch(() => null);
      if (variantSql === null) throw new Error(`unknown variant ${variant}`);
    }
    const id = "t" + randomText(11, lower);
    const row: TenantRow = {
      id,
      anon_key: "sb_publishable_" + randomText(31),
      jwt_secret: randomBytes(32).toString("base64url"),
      s3_access_key: "STANDIN" + randomText(13, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
      s3_secret_key: randomBytes(30).toString("base64"),
      variant,
      settings: {},
      clock_offset: 0,
    };
    // The id is ours (letters and digits only), so it is safe as an identifier.
    await this.control.query(`create database "${id}" template standin_template`);
    if (variantSql) {
      const c = new pg.Client({ host: this.socketDir, user: "standin", database: id });
      await c.connect();
      try {
        await c.query(variantSql);
      } finally {
        await c.end();
      }
    }
    await this.control.query(
      "insert into tenants (id, anon_key, jwt_secret, s3_access_key, s3_secret_key, variant) values ($1,$2,$3,$4,$5,$6)",
      [row.id, row.anon_key, row.jwt_secret, row.s3_access_key, row.s3_secret_key, variant],
    );
    await mkdir(path.join(this.runDir, "objects", id), { recursive: true });
    return this.add(row);
  }

  async drop(t: Tenant): Promise<void> {
    this.byId.delete(t.id);
    this.byKey.delete(t.row.anon_key);
    await t.pool.end().catch(() => {});
    await this.control.query(`drop database if exists "${t.id}" with (force)`);
    await this.control.query("delete from tenants where id = $1", [t.id]);
    await rm(t.objectDir(), { recursive: true, force: true });
  }

  async close(): Promise<void> {
    for (const t of this.byId.values()) await t.pool.end().catch(() => {});
    await this.control.end().catch(() => {});
  }
}
