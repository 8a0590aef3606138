-- Accounts, sessions, single-use refresh tokens and PKCE flows. Only the service (as the
-- database owner) touches these tables; API callers see none of them.
-- The stand-in auth service's own tables, in the schema the platform made (database.sql).

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null,
  encrypted_password text,
  email_confirmed_at timestamptz,
  banned_until timestamptz,
  token_ttl integer,
  provider text not null default 'email',
  -- What sign-up and the identity provider give (the hosted auth's column): a display name.
  raw_user_meta_data jsonb,
  -- What the hosted auth keeps of the sign-in method, as the functions read it.
  raw_app_meta_data jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_sign_in_at timestamptz
);
create unique index users_email_key on auth.users (lower(email));
create function auth.users_app_meta_data() returns trigger
language plpgsql
as $$
begin
  new.raw_app_meta_data := jsonb_build_object('provider', new.provider, 'providers', jsonb_build_array(new.provider));
  return new;
end $$;
create trigger users_app_meta_data before insert or update of provider on auth.users
  for each row execute function auth.users_app_meta_data();

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz,
  not_after timestamptz,
  ended_at timestamptz
);
create index sessions_user_idx on auth.sessions (user_id);

-- Rotation keeps the spent token with its successor, so a replay can be told from an unknown token.
create table auth.refresh_tokens (
  id bigserial primary key,
  token text not null unique,
  user_id uuid not null references auth.users (id) on delete cascade,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  parent text,
  child text,
  revoked boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index refresh_tokens_session_idx on auth.refresh_tokens (session_id);

create table auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  auth_code text not null unique,
  code_challenge text not null,
  code_challenge_method text not null,
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

-- The auth service owns its tables; the project role may read them, reference them and attach
-- triggers to them (as on a hosted project), but the schema stays the service's.
alter table auth.users owner to supabase_auth_admin;
alter table auth.sessions owner to supabase_auth_admin;
alter table auth.refresh_tokens owner to supabase_auth_admin;
alter table auth.flow_state owner to supabase_auth_admin;
grant all on all tables in schema auth to postgres;
