-- Row security. Policies are inline and compare indexed columns with (select auth.uid()), which
-- the planner evaluates once per statement. Sets that would make two policies refer to each other
-- (shares and team membership) come from security-definer helpers, also evaluated once.

create function app.shared_board_ids(p_edit_only boolean) returns setof text
language sql stable security definer set search_path = public
as $$
  select s.board_id from public.board_shares s
  where s.shared_with_id = auth.uid() and (not p_edit_only or s.access_level = 'edit')
$$;

create function app.team_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select m.team_id from public.team_members m where m.user_id = auth.uid() and m.status = 'active'
$$;

create function app.team_board_ids(p_edit_only boolean) returns setof text
language sql stable security definer set search_path = public
as $$
  select tb.board_id from public.team_boards tb
  join public.team_members m on m.team_id = tb.team_id
  where m.user_id = auth.uid() and m.status = 'active' and tb.deleted_at is null
    and (not p_edit_only or tb.access_level = 'edit')
$$;

-- Profiles the caller may see besides its own: owners of boards shared with it, recipients of its
-- shares, and team mates.
create function app.related_profile_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select b.user_id from public.board_shares s join public.boards b on b.id = s.board_id
    where s.shared_with_id = auth.uid()
  union
  select s.shared_with_id from public.board_shares s join public.boards b on b.id = s.board_id
    where b.user_id = auth.uid() and s.shared_with_id is not null
  union
  select m.user_id from public.team_members m
    where m.team_id in (select app.team_ids())
$$;

grant usage on schema public to anon, authenticated;
grant select on all tables in schema public to anon, authenticated;
grant insert, update, delete on public.boards, public.elements to authenticated;
grant update (display_name, preferences) on public.user_profiles to authenticated;

alter table public.user_profiles enable row level security;
alter table public.boards enable row level security;
alter table public.elements enable row level security;
alter table public.images enable row level security;
alter table public.board_shares enable row level security;
alter table public.teams enable row level security;
alter table public.team_members enable row level security;
alter table public.team_boards enable row level security;
alter table public.deletion_requests enable row level security;

create policy user_profiles_read on public.user_profiles for select to authenticated
  using (id = (select auth.uid()) or id in (select app.related_profile_ids()));
create policy user_profiles_write on public.user_profiles for update to authenticated
  using (id = (select auth.uid())) with check (id = (select auth.uid()));

create policy boards_read on public.boards for select to authenticated
  using (user_id = (select auth.uid())
         or id in (select app.shared_board_ids(false))
         or id in (select app.team_board_ids(false)));
create policy boards_insert on public.boards for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy boards_update on public.boards for update to authenticated
  using (user_id = (select auth.uid())
         or id in (select app.shared_board_ids(true))
         or id in (select app.team_board_ids(true)))
  with check (user_id = (select auth.uid())
         or id in (select app.shared_board_ids(true))
         or id in (select app.team_board_ids(true)));
create policy boards_delete on public.boards for delete to authenticated
  using (user_id = (select auth.uid()));

-- Elements and images follow their board; the board's own policy decides.
create policy elements_read on public.elements for select to authenticated
  using (exists (select 1 from public.boards b where b.id = elements.board_id));
create policy elements_insert on public.elements for insert to authenticated
  with check (exists (select 1 from public.boards b where b.id = elements.board_id
                      and (b.user_id = (select auth.uid())
                           or b.id in (select app.shared_board_ids(true))
                           or b.id in (select app.team_board_ids(true)))));
create policy elements_update on public.elements for update to authenticated
  using (exists (select 1 from public.boards b where b.id = elements.board_id
                 and (b.user_id = (select auth.uid())
                      or b.id in (select app.shared_board_ids(true))
                      or b.id in (select app.team_board_ids(true)))))
  with check (exists (select 1 from public.boards b where b.id = elements.board_id
                      and (b.user_id = (select auth.uid())
                           or b.id in (select app.shared_board_ids(true))
                           or b.id in (select app.team_board_ids(true)))));
create policy elements_delete on public.elements for delete to authenticated
  using (exists (select 1 from public.boards b where b.id = elements.board_id
                 and b.user_id = (select auth.uid())));

create policy images_read on public.images for select to authenticated
  using (exists (select 1 from public.boards b where b.id = images.board_id));

-- The recipient and the board's owner both see a share row.
create policy board_shares_read on public.board_shares for select to authenticated
  using (shared_with_id = (select auth.uid())
         or exists (select 1 from public.boards b where b.id = board_shares.board_id
                    and b.user_id = (select auth.uid())));

create policy teams_read on public.teams for select to authenticated
  using (id in (select app.team_ids()));
create policy team_members_read on public.team_members for select to authenticated
  using (team_id in (select app.team_ids()));
create policy team_boards_read on public.team_boards for select to authenticated
  using (team_id in (select app.team_ids()));

create policy deletion_requests_read on public.deletion_requests for select to authenticated
  using (user_id = (select auth.uid()));
