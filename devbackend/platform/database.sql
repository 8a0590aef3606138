-- The hosted platform's part of one project database (see hosted.sql for the roles).
create extension if not exists pgcrypto;

-- The project role owns the database's public schema (as it does on a hosted project).
alter schema public owner to postgres;
grant usage on schema public to anon, authenticated, service_role;

-- What a hosted project grants the API roles by default on every table, sequence and function
-- the project role creates in public: everything. The migrations must take back what the API
-- does not need.
alter default privileges for role postgres in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on functions to anon, authenticated, service_role;

-- The auth service's schema: its tables are its own; the project may read them, attach triggers
-- to them and call auth.uid(), auth.role() and auth.jwt(), but create nothing in the schema.
create schema auth authorization supabase_auth_admin;
grant usage on schema auth to anon, authenticated, service_role, postgres;

create function auth.jwt() returns jsonb
language sql stable
as $$ select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$;

-- The caller's user id from the verified token claims the service sets per transaction.
create function auth.uid() returns uuid
language sql stable
as $$ select (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')::uuid $$;

create function auth.role() returns text
language sql stable
as $$ select nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role' $$;

alter function auth.jwt() owner to supabase_auth_admin;
alter function auth.uid() owner to supabase_auth_admin;
alter function auth.role() owner to supabase_auth_admin;

-- The realtime service's authorization table: a private channel's join and sends are allowed by
-- the policies the project puts on it, evaluated with realtime.topic() set to the channel.
create schema realtime;
grant usage on schema realtime to anon, authenticated, service_role, postgres;
create table realtime.messages (
  id bigserial primary key,
  topic text not null,
  extension text not null,
  payload jsonb,
  event text,
  private boolean default false,
  inserted_at timestamptz not null default now()
);
alter table realtime.messages enable row level security;
grant select, insert on realtime.messages to anon, authenticated;
grant usage on sequence realtime.messages_id_seq to anon, authenticated;
alter table realtime.messages owner to supabase_realtime_admin;

create function realtime.topic() returns text
language sql stable
as $$ select nullif(current_setting('realtime.topic', true), '') $$;
alter function realtime.topic() owner to supabase_realtime_admin;

-- The publication the realtime service reads row changes from; the project adds its tables.
create publication supabase_realtime;
alter publication supabase_realtime owner to postgres;
