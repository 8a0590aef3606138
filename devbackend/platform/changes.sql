-- Row changes for the realtime service: triggers on boards and elements write each change to a
-- log and notify its id (never the row: notifications stop at 8000 bytes).
create table auth.change_log (
  id bigserial primary key,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);
revoke all on auth.change_log from public, anon, authenticated;

create function auth.log_change() returns trigger
language plpgsql security definer set search_path = public
as $$
declare
  cid bigint;
begin
  insert into auth.change_log (table_name, type, record, old_record)
  values (tg_table_name, tg_op,
          case when tg_op = 'DELETE' then null else to_jsonb(new) end,
          case when tg_op = 'INSERT' then null else to_jsonb(old) end)
  returning id into cid;
  perform pg_notify('standin_changes', cid::text);
  return null;
end $$;

create trigger boards_changes after insert or update or delete on public.boards
  for each row execute function auth.log_change();
create trigger elements_changes after insert or update or delete on public.elements
  for each row execute function auth.log_change();

-- Access changes for the realtime service: a share or a team membership that goes or changes
-- makes it check every private board topic again (the topic is closed for a user who lost read
-- access).
create function auth.notify_access_change() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  perform pg_notify('standin_access', tg_table_name);
  return null;
end $$;

create trigger board_shares_access after update or delete on public.board_shares
  for each statement execute function auth.notify_access_change();
create trigger team_members_access after update or delete on public.team_members
  for each statement execute function auth.notify_access_change();
create trigger team_boards_access after update or delete on public.team_boards
  for each statement execute function auth.notify_access_change();
