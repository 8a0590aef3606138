-- What the team screens read besides the tables of the first migration: the team's settings and
-- storage figures, and invitations that wait for their address.
alter table public.teams
  add column settings jsonb not null default '{}',
  add column storage_used bigint not null default 0,
  add column storage_limit bigint not null default 10737418240,
  add column seat_limit integer not null default 10;

create table public.team_invites (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  email text not null,
  role text not null default 'member' check (role in ('admin', 'member')),
  invited_by uuid not null references public.user_profiles (id) on delete cascade,
  created_at timestamptz not null default now()
);
create unique index team_invites_address_idx on public.team_invites (team_id, lower(email));
alter table public.team_invites enable row level security;
grant select on public.team_invites to authenticated;
create policy team_invites_read on public.team_invites for select to authenticated
  using (team_id in (select app.team_ids()));

-- Everyone reads their own membership rows too, pending ones included (an invitation accepted
-- later, or one that never is), as a hosted backend's own-row policy would allow.
create policy team_members_own on public.team_members for select to authenticated
  using (user_id = (select auth.uid()));
