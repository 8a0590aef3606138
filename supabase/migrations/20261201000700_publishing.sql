-- Publications: one per board, with the copy its public page serves, the slug history and the
-- team's quota. Written only by publish-board; read through the publication procedures.
create table public.publication_quotas (
  team_id uuid primary key references public.teams (id) on delete cascade,
  quota integer not null default 3,
  seats integer not null default 5,
  entitled boolean not null default true
);

create table public.publications (
  id uuid primary key default gen_random_uuid(),
  board_id text not null unique references public.boards (id) on delete cascade,
  team_id uuid not null references public.teams (id) on delete cascade,
  slug text not null unique,
  status text not null check (status in ('published', 'suspended', 'unpublished')),
  published_by uuid not null references public.user_profiles (id) on delete cascade,
  published_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  previous_slug text,
  previous_slug_live_until timestamptz,
  content_hash text not null,
  copy jsonb not null
);

-- Slugs given up (renamed away from or unpublished): nobody else may take one for 30 days.
create table public.retired_slugs (
  slug text primary key,
  board_id text not null,
  retired_at timestamptz not null default now()
);

alter table public.publication_quotas enable row level security;
alter table public.publications enable row level security;
alter table public.retired_slugs enable row level security;
grant select on public.publications, public.publication_quotas to authenticated;
create policy publications_read on public.publications for select to authenticated
  using (published_by = (select auth.uid())
         or team_id in (select m.team_id from public.team_members m where m.user_id = (select auth.uid()) and m.status = 'active' and m.role in ('owner', 'admin')));
create policy publication_quotas_read on public.publication_quotas for select to authenticated
  using (team_id in (select app.team_ids()));

create function app.require_team_member(p_team_id uuid) returns void
language plpgsql stable security definer set search_path = public
as $$
begin
  if not exists (select 1 from public.team_members m where m.team_id = p_team_id and m.user_id = auth.uid() and m.status = 'active') then
    raise exception using message = 'not_team_member', hint = 'You are not a member of this team.', errcode = '42501';
  end if;
end $$;

create function app.team_usage(p_team_id uuid)
returns table (used integer, quota integer, seats integer, entitled boolean)
language sql stable security definer set search_path = public
as $$
  select (select count(*)::int from public.publications p where p.team_id = p_team_id and p.status in ('published', 'suspended')),
         coalesce(q.quota, 3), coalesce(q.seats, 5), coalesce(q.entitled, true)
  from (select 1) one left join public.publication_quotas q on q.team_id = p_team_id
$$;

create function public.list_team_publications(p_team_id uuid)
returns table (board_id text, board_name text, publisher_name text, publisher_email text, team_id uuid, team_name text,
               slug text, status text, published_at timestamptz, updated_at timestamptz)
language plpgsql stable security definer set search_path = public
as $$
begin
  perform app.require_team_member(p_team_id);
  return query
    select p.board_id, b.name, u.display_name, u.email, p.team_id, t.name, p.slug, p.status, p.published_at, p.updated_at
    from public.publications p join public.boards b on b.id = p.board_id join public.teams t on t.id = p.team_id
    join public.user_profiles u on u.id = p.published_by
    where p.team_id = p_team_id and p.status <> 'unpublished'
    order by p.published_at desc, p.board_id;
end $$;

create function public.list_my_publications()
returns table (board_id text, board_name text, publisher_name text, publisher_email text, team_id uuid, team_name text,
               slug text, status text, published_at timestamptz, updated_at timestamptz)
language sql stable security definer set search_path = public
as $$
  select p.board_id, b.name, u.display_name, u.email, p.team_id, t.name, p.slug, p.status, p.published_at, p.updated_at
  from public.publications p join public.boards b on b.id = p.board_id join public.teams t on t.id = p.team_id
  join public.user_profiles u on u.id = p.published_by
  where p.published_by = auth.uid() and p.status <> 'unpublished'
  order by p.published_at desc, p.board_id
$$;

create function public.team_publication_usage(p_team_id uuid)
returns table (used integer, quota integer, seats integer, entitled boolean)
language plpgsql stable security definer set search_path = public
as $$
begin
  perform app.require_team_member(p_team_id);
  return query select * from app.team_usage(p_team_id);
end $$;

create function public.board_publish_state(p_board_id text)
returns table (team_id uuid, team_name text, is_team_admin boolean, entitled boolean, used integer, quota integer, seats integer,
               slug text, status text, published_at timestamptz, updated_at timestamptz)
language plpgsql stable security definer set search_path = public
as $$
declare
  tid uuid;
begin
  if not exists (select 1 from public.boards b where b.id = p_board_id and b.deleted_at is null
                 and (b.user_id = auth.uid() or b.id in (select app.shared_board_ids(false)) or b.id in (select app.team_board_ids(false)))) then
    raise exception using message = 'BOARD_NOT_FOUND', hint = 'The board does not exist or you cannot read it.', errcode = 'P0002';
  end if;
  select tb.team_id into tid from public.team_boards tb where tb.board_id = p_board_id and tb.deleted_at is null;
  -- A board in no team still answers its flags and counter as false and 0, never null.
  return query
    select tid, t.name,
           exists (select 1 from public.team_members m where m.team_id = tid and m.user_id = auth.uid() and m.status = 'active' and m.role in ('owner', 'admin')),
           coalesce(u.entitled, false), coalesce(u.used, 0), u.quota, u.seats, p.slug, p.status, p.published_at, p.updated_at
    from (select 1) one
    left join public.teams t on t.id = tid
    left join lateral (select * from app.team_usage(tid)) u on tid is not null
    left join public.publications p on p.board_id = p_board_id;
end $$;
