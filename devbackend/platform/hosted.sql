-- The hosted platform as a new project has it before any migration of ours, applied by the
-- cluster's superuser: the API roles, the project role the migrations run as (not a superuser),
-- the auth schema owned by the auth service's role, the realtime service's messages table with
-- its topic function, the realtime publication, and the default privileges a hosted project
-- grants the API roles on everything the project role creates in public. The application's
-- migrations must hold under these rules; nothing here is deployed.

create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role service_role nologin noinherit bypassrls;
create role authenticator login noinherit;
grant anon, authenticated, service_role to authenticator;
create role supabase_auth_admin nologin noinherit createrole;
create role supabase_realtime_admin nologin noinherit;
-- The project's own role: what the dashboard's SQL editor and the CLI's migrations run as.
create role postgres login nosuperuser createrole createdb bypassrls;
grant anon, authenticated, service_role to postgres;
-- Policies on realtime.messages are the platform's allowed way in: the project role may create
-- them (it acts as the table's owner) but may create nothing in the schema.
grant supabase_realtime_admin to postgres;
