-- A board id is chosen by the client. An insert naming an id that exists but that the caller may
-- not read is refused as row security refuses it, never with the key's constraint, so a caller
-- learns nothing of a board it cannot see. (An element of a board the caller cannot see is
-- refused by the elements' insert policy already.)
create function app.board_hidden(p_board_id text) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.boards b where b.id = p_board_id)
     and not exists (select 1 from public.boards b
                     where b.id = p_board_id
                       and (b.user_id = auth.uid()
                            or b.id in (select app.shared_board_ids(false))
                            or b.id in (select app.team_board_ids(false))))
$$;

-- Runs as the caller: only API callers (anon, authenticated) are answered this way; the
-- project's own roles see the constraint.
create function public.refuse_hidden_board_id() returns trigger
language plpgsql
as $$
begin
  if current_user in ('anon', 'authenticated') and app.board_hidden(new.id) then
    raise exception using errcode = '42501',
      message = format('new row violates row-level security policy for table "%s"', tg_table_name);
  end if;
  return new;
end $$;

create trigger boards_hidden_id before insert on public.boards
  for each row execute function public.refuse_hidden_board_id();
