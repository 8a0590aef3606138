-- The application's tables. Access is decided by row security (next file), not by the service.
create table public.user_profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  display_name text,
  email text,
  preferences jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.boards (
  id text primary key,
  user_id uuid not null references public.user_profiles (id) on delete cascade,
  name text not null,
  parent_id text,
  cloud_id text,
  sync_version integer not null default 1,
  is_template boolean not null default false,
  sort_key text,
  zoom double precision,
  pan_x double precision,
  pan_y double precision,
  settings jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index boards_user_idx on public.boards (user_id);
create index boards_updated_idx on public.boards (updated_at);

-- (board_id, id): an upsert can never move an element to another board.
create table public.elements (
  board_id text not null references public.boards (id) on delete cascade,
  id text not null,
  user_id uuid not null,
  element_type text not null,
  x double precision,
  y double precision,
  width double precision,
  height double precision,
  rotation double precision,
  z_index integer,
  locked boolean default false,
  data jsonb,
  sync_version bigint not null default 1,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz,
  primary key (board_id, id)
);

create table public.images (
  id uuid primary key default gen_random_uuid(),
  board_id text not null references public.boards (id) on delete cascade,
  user_id uuid not null,
  storage_path text not null unique,
  content_type text,
  filename text,
  width integer,
  height integer,
  size_bytes bigint,
  thumbnail_path text,
  publication_medium_path text,
  publication_large_path text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index images_board_idx on public.images (board_id);

create table public.board_shares (
  id uuid primary key default gen_random_uuid(),
  board_id text not null references public.boards (id) on delete cascade,
  shared_with_id uuid references public.user_profiles (id) on delete cascade,
  shared_with_email text not null,
  shared_with_name text,
  access_level text not null check (access_level in ('view', 'edit')),
  created_at timestamptz not null default now()
);
create index board_shares_board_idx on public.board_shares (board_id);
create index board_shares_recipient_idx on public.board_shares (shared_with_id);

create table public.teams (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  owner_id uuid not null references public.user_profiles (id) on delete cascade,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.team_members (
  team_id uuid not null references public.teams (id) on delete cascade,
  user_id uuid not null references public.user_profiles (id) on delete cascade,
  role text not null default 'member' check (role in ('owner', 'admin', 'member')),
  status text not null default 'active' check (status in ('active', 'invited')),
  joined_at timestamptz default now(),
  primary key (team_id, user_id)
);
create index team_members_user_idx on public.team_members (user_id);

create table public.team_boards (
  board_id text primary key references public.boards (id) on delete cascade,
  team_id uuid not null references public.teams (id) on delete cascade,
  access_level text not null default 'edit' check (access_level in ('view', 'edit')),
  shared_by uuid,
  shared_at timestamptz not null default now(),
  deleted_at timestamptz,
  deleted_by uuid,
  scheduled_permanent_delete_at timestamptz
);
create index team_boards_team_idx on public.team_boards (team_id);

create table public.deletion_requests (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  requested_at timestamptz not null default now(),
  cooloff_ends_at timestamptz not null,
  scheduled_hard_delete_at timestamptz not null,
  cancelled_at timestamptz
);
create index deletion_requests_user_idx on public.deletion_requests (user_id);

create function public.touch_updated_at() returns trigger
language plpgsql as $$
begin
  new.updated_at := now();
  return new;
end $$;

create trigger boards_touch before insert or update on public.boards
  for each row execute function public.touch_updated_at();
create trigger elements_touch before insert or update on public.elements
  for each row execute function public.touch_updated_at();
create trigger images_touch before update on public.images
  for each row execute function public.touch_updated_at();
create trigger user_profiles_touch before update on public.user_profiles
  for each row execute function public.touch_updated_at();
create trigger teams_touch before update on public.teams
  for each row execute function public.touch_updated_at();

-- Editors may change a board's content, never who owns it or whether it is deleted.
create function public.guard_board_owner_columns() returns trigger
language plpgsql as $$
begin
  if auth.uid() is null then
    return new;
  end if;
  if new.user_id is distinct from old.user_id then
    raise exception 'Only the board owner may change boards.user_id' using errcode = '42501';
  end if;
  if new.deleted_at is distinct from old.deleted_at and old.user_id <> auth.uid() then
    raise exception 'Only the board owner may change boards.deleted_at' using errcode = '42501';
  end if;
  return new;
end $$;

create trigger boards_guard before update on public.boards
  for each row execute function public.guard_board_owner_columns();
