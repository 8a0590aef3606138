// The schema as an operator applies it: to a fresh database shaped as a hosted project's (the
// platform's roles, auth and realtime schemas and default privileges), as the project's own role,
// which is not a superuser and may create nothing in auth, storage or realtime; any error is fatal.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import pg from "pg";
import { loadState } from "./helpers.ts";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const MIGRATIONS = path.join(root, "supabase/migrations");
const PLATFORM = path.join(root, "devbackend/platform/database.sql");

const db = `hosted_${randomBytes(6).toString("hex")}`;
let admin: pg.Client;
let project: pg.Client;
let existing: string;

before(async () => {
  const host = loadState().runDir;
  admin = new pg.Client({ host, user: "standin", database: "postgres" });
  await admin.connect();
  await admin.query(`create database ${db} owner postgres`);
  await admin.end();
  admin = new pg.Client({ host, user: "standin", database: db });
  await admin.connect();
  await admin.query(readFileSync(PLATFORM, "utf8"));
  // The auth service's table as far as the schema relies on it, with an account that existed
  // before the schema.
  await admin.query(`create table auth.users (id uuid primary key default gen_random_uuid(), email text, raw_user_meta_data jsonb,
    created_at timestamptz not null default now()); alter table auth.users owner to supabase_auth_admin;
    grant select, insert, update, delete, references, trigger on auth.users to postgres`);
  existing = (await admin.query(`insert into auth.users (email, raw_user_meta_data) values ('early@example.test', '{"full_name":"Early Bird"}') returning id`)).rows[0].id;
  project = new pg.Client({ host, user: "postgres", database: db });
  await project.connect();
});

after(async () => {
  await project?.end();
  await admin?.query("select 1").catch(() => {});
  const host = loadState().runDir;
  await admin?.end();
  const c = new pg.Client({ host, user: "standin", database: "postgres" });
  await c.connect();
  await c.query(`drop database if exists ${db} with (force)`);
  await c.end();
});

test("every migration applies in order as the project role, and nothing lands in the platform's schemas", async () => {
  const files = readdirSync(MIGRATIONS).filter((f) => f.endsWith(".sql")).sort();
  assert.ok(files.length > 5);
  for (const f of files) {
    await project.query(readFileSync(path.join(MIGRATIONS, f), "utf8")).catch((e: Error) => assert.fail(`${f}: ${e.message}`));
  }
  const stray = await admin.query(`
    select n.nspname || '.' || c.relname as name from pg_class c join pg_namespace n on n.oid = c.relnamespace
      where n.nspname in ('auth', 'realtime', 'storage') and pg_get_userbyid(c.relowner) = 'postgres'
    union all
    select n.nspname || '.' || p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace
      where n.nspname in ('auth', 'realtime', 'storage') and pg_get_userbyid(p.proowner) = 'postgres'`);
  assert.deepEqual(stray.rows, []);
  // Allowed there: the profile trigger on auth.users and the policies on realtime.messages.
  const triggers = await admin.query(`select tgname from pg_trigger where tgrelid = 'auth.users'::regclass and not tgisinternal`);
  assert.equal(triggers.rowCount, 1);
  const policies = await admin.query(`select policyname from pg_policies where schemaname = 'realtime' order by 1`);
  assert.deepEqual(policies.rows.map((r) => r.policyname), ["board_topics_receive", "board_topics_send"]);
  const published = await admin.query(`select tablename from pg_publication_tables where pubname = 'supabase_realtime' order by 1`);
  assert.deepEqual(published.rows.map((r) => r.tablename), ["boards", "elements"]);
  // The account made before the schema has its profile, under the provider's name.
  const profile = await admin.query(`select display_name, email from public.user_profiles where id = $1`, [existing]);
  assert.deepEqual(profile.rows, [{ display_name: "Early Bird", email: "early@example.test" }]);
});

test("the API roles hold only what the API needs on every table, whatever the platform's defaults", async () => {
  const r = await admin.query(`
    select c.relname as t, g.grantee, string_agg(g.privilege_type, ',' order by g.privilege_type) as p
    from information_schema.role_table_grants g join pg_class c on c.relname = g.table_name
      join pg_namespace n on n.oid = c.relnamespace and n.nspname = g.table_schema
    where g.table_schema = 'public' and g.grantee in ('anon', 'authenticated')
    group by 1, 2 order by 1, 2`);
  const held = Object.fromEntries(r.rows.map((x) => [`${x.t} ${x.grantee}`, x.p]));
  // Reads everywhere row security decides; writes only where the API writes rows itself (every
  // other write goes through a procedure or a function). No policy admits anon.
  const read = "SELECT";
  const write = "DELETE,INSERT,SELECT,UPDATE";
  const expected: Record<string, string> = {
    "board_shares anon": read, "board_shares authenticated": read,
    "board_snapshots anon": read, "board_snapshots authenticated": read,
    "boards anon": read, "boards authenticated": write,
    "deletion_requests anon": read, "deletion_requests authenticated": read,
    "elements anon": read, "elements authenticated": write,
    "images anon": read, "images authenticated": read,
    "publication_quotas authenticated": read, "publications authenticated": read,
    "share_links anon": read, "share_links authenticated": "DELETE,SELECT",
    "team_boards anon": read, "team_boards authenticated": read,
    "team_invites authenticated": read,
    "team_members anon": read, "team_members authenticated": read,
    "teams anon": read, "teams authenticated": read,
    "user_profiles anon": read, "user_profiles authenticated": read,
  }; // prettier-ignore
  assert.deepEqual(held, expected);
  // Column grants: of user_profiles only the name and the preferences are writable.
  const cols = await admin.query(`select column_name from information_schema.column_privileges
    where table_schema = 'public' and table_name = 'user_profiles' and grantee = 'authenticated' and privilege_type = 'UPDATE' order by 1`);
  assert.deepEqual(cols.rows.map((x) => x.column_name), ["display_name", "preferences"]);
  // Every security-definer function fixes its search path.
  const loose = await admin.query(`select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where p.prosecdef and pg_get_userbyid(p.proowner) = 'postgres' and not coalesce(array_to_string(p.proconfig, ',') like '%search_path=%', false)`);
  assert.deepEqual(loose.rows, []);
});
