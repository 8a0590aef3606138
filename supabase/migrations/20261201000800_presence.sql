-- Who live collaboration may show on a board. The presence service takes the key and the entry a
-- window announces on trust, so windows show only the board's own people under their profiles'
-- names: the owner, the people it is shared with and the active members of the teams that hold
-- it. A caller that may not read the board gets no rows and so learns nothing of who works on it.
create function public.board_collaborators(p_board_id text)
returns table (user_id uuid, display_name text)
language sql stable security definer set search_path = public
as $$
  with b as (
    select id, user_id from public.boards
    where id = p_board_id
      and (user_id = auth.uid()
           or id in (select app.shared_board_ids(false))
           or id in (select app.team_board_ids(false)))
  ), people as (
    select b.user_id from b
    union
    select s.shared_with_id from public.board_shares s join b on b.id = s.board_id
      where s.shared_with_id is not null
    union
    select m.user_id from public.team_boards tb join b on b.id = tb.board_id
      join public.team_members m on m.team_id = tb.team_id and m.status = 'active'
      where tb.deleted_at is null
  )
  select p.id, p.display_name from people x join public.user_profiles p on p.id = x.user_id
  order by (p.id = (select b.user_id from b)) desc, p.id
$$;
revoke all on function public.board_collaborators(text) from public, anon;
grant execute on function public.board_collaborators(text) to authenticated;
