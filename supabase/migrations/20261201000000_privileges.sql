-- A hosted project grants the API roles every privilege on whatever the project role creates in
-- public. The schema grants each table exactly what the API needs (in the files that make the
-- tables), so those defaults are taken back before any table exists.
alter default privileges for role postgres in schema public revoke all on tables from anon, authenticated;
alter default privileges for role postgres in schema public revoke all on sequences from anon, authenticated;
alter default privileges for role postgres in schema public revoke all on functions from anon, authenticated;

-- The application's own schema: helpers the policies and procedures call, and state only the
-- functions touch. The REST service never exposes it.
create schema app;
grant usage on schema app to anon, authenticated, service_role;
