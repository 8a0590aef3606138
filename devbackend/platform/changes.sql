-- The stand-in's model of the realtime service's change feed, applied after the migrations (the
-- hosted service reads the publication's changes from the database's log instead). Every table
-- the migrations added to the publication gets a trigger that writes each change to a log and
-- notifies its id (never the row: notifications stop at 8000 bytes).
create schema standin;

create table standin.change_log (
  id bigserial primary key,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);
revoke all on standin.change_log from public, anon, authenticated;

create function standin.log_change() returns trigger
language plpgsql security definer set search_path = public
as $$
declare
  cid bigint;
begin
  insert into standin.change_log (table_name, type, record, old_record)
  values (tg_table_name, tg_op,
          case when tg_op = 'DELETE' then null else to_jsonb(new) end,
          case when tg_op = 'INSERT' then null else to_jsonb(old) end)
  returning id into cid;
  perform pg_notify('standin_changes', cid::text);
  return null;
end $$;

do $$
declare
  t record;
begin
  for t in select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime' loop
    execute format('create trigger %I after insert or update or delete on %I.%I for each row execute function standin.log_change()',
                   t.tablename || '_changes', t.schemaname, t.tablename);
  end loop;
end $$;

-- Access changes for the realtime service: a share or a team membership that goes or changes
-- makes it check every private board topic again (the topic is closed for a user who lost read
-- access).
create function standin.notify_access_change() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  perform pg_notify('standin_access', tg_table_name);
  return null;
end $$;

create trigger board_shares_access after update or delete on public.board_shares
  for each statement execute function standin.notify_access_change();
create trigger team_members_access after update or delete on public.team_members
  for each statement execute function standin.notify_access_change();
create trigger team_boards_access after update or delete on public.team_boards
  for each statement execute function standin.notify_access_change();
