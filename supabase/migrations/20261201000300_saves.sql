-- The board save procedures and the snapshots they write. The procedures run as the caller
-- (security invoker), so row security decides which boards and elements they may touch; the
-- board row is locked before any check. Helpers that must see past the caller's rows (parents of
-- a shared board, the existence of a board the caller cannot see, snapshot writes) are
-- security-definer functions in the application's schema app, which the REST engine never exposes.

create table public.board_snapshots (
  id uuid primary key default gen_random_uuid(),
  board_id text not null references public.boards (id) on delete cascade,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '30 days',
  content_hash text not null,
  element_count integer not null,
  image_count integer not null,
  payload jsonb not null
);
create index board_snapshots_board_idx on public.board_snapshots (board_id, created_at desc);
alter table public.board_snapshots enable row level security;
grant select on public.board_snapshots to anon, authenticated;
create policy board_snapshots_read on public.board_snapshots for select to authenticated
  using (exists (select 1 from public.boards b where b.id = board_snapshots.board_id));

-- Test switches of the tenant, set per transaction by the service (never by a caller).
create function app.switch(p_name text) returns text
language sql stable
as $$ select coalesce(nullif(current_setting('standin.switches', true), ''), '{}')::jsonb ->> p_name $$;

-- The store's sort-key rule: fractional-index keys over the 62 digits.
create function app.valid_sort_key(k text) returns boolean
language plpgsql immutable
as $$
declare
  head text;
  n integer;
begin
  if k is null or octet_length(k) < 1 or octet_length(k) > 128 or k !~ '^[a-zA-Z][0-9A-Za-z]*$' then
    return false;
  end if;
  head := substr(k, 1, 1);
  if head between 'a' and 'z' then
    n := ascii(head) - ascii('a') + 2;
  else
    n := ascii('Z') - ascii(head) + 2;
  end if;
  if length(k) < n then
    return false;
  end if;
  if length(k) > n and right(k, 1) = '0' then
    return false;
  end if;
  return k <> 'A' || repeat('0', 26);
end $$;

create function app.board_exists(p_board_id text) returns boolean
language sql stable security definer set search_path = public
as $$ select exists (select 1 from public.boards where id = p_board_id) $$;

-- null when the parent is acceptable for a board of p_owner, else the refusal's message.
create function app.parent_refusal(p_board_id text, p_parent_id text, p_owner uuid) returns text
language sql stable security definer set search_path = public
as $$
  select case
    when p_parent_id is null then null
    when p_parent_id = p_board_id then 'board_parent_cycle'
    when not exists (select 1 from public.boards p where p.id = p_parent_id and p.deleted_at is null and p.user_id = p_owner)
      then 'invalid_parent_board'
    when exists (
      with recursive up(id, depth) as (
        select p.parent_id, 1 from public.boards p where p.id = p_parent_id
        union
        select p.parent_id, up.depth + 1 from public.boards p join up on p.id = up.id
        where up.depth < 10000
      )
      select 1 from up where up.id = p_board_id)
      then 'board_parent_cycle'
  end
$$;

-- A snapshot of the board as it is now (before a save changes it), at most one per board per
-- `snapshotEvery` seconds. Called by the save procedures after their own checks.
create function app.write_board_snapshot(p_board_id text) returns void
language plpgsql security definer set search_path = public
as $$
declare
  every_s double precision := coalesce(app.switch('snapshotEvery')::double precision, 0);
  doc jsonb;
begin
  if every_s > 0 and exists (select 1 from public.board_snapshots s where s.board_id = p_board_id
                             and s.created_at > now() - make_interval(secs => every_s)) then
    return;
  end if;
  select jsonb_build_object(
           'board', to_jsonb(b),
           'elements', coalesce((select jsonb_agg(to_jsonb(e) order by e.z_index, e.id) from public.elements e
                                 where e.board_id = b.id and e.deleted_at is null), '[]'))
    into doc from public.boards b where b.id = p_board_id;
  if doc is null then
    return;
  end if;
  insert into public.board_snapshots (board_id, content_hash, element_count, image_count, payload)
  values (p_board_id, encode(sha256(convert_to(doc::text, 'UTF8')), 'hex'),
          jsonb_array_length(doc -> 'elements'),
          (select count(*) from jsonb_array_elements(doc -> 'elements') x where x ->> 'element_type' = 'image'),
          doc);
end $$;

-- The live board row, locked, if the caller may write it; else the access refusal.
create function app.lock_writable_board(p_board_id text) returns public.boards
language plpgsql
as $$
declare
  b public.boards;
begin
  -- FOR UPDATE applies the update policy too: a viewer does not get the row.
  select * into b from public.boards where id = p_board_id for update;
  if not found or b.deleted_at is not null then
    raise exception 'Board not found or access denied: %', p_board_id;
  end if;
  return b;
end $$;

create function app.check_parent(p_board_id text, p_parent_id text, p_owner uuid) returns void
language plpgsql
as $$
declare
  refusal text := app.parent_refusal(p_board_id, p_parent_id, p_owner);
begin
  -- Filing belongs to the owner: another writer's parent is not applied (apply_board_row), so not checked.
  if p_owner is distinct from auth.uid() then
    return;
  end if;
  if refusal = 'board_parent_cycle' then
    raise exception 'board_parent_cycle' using detail = format('board %s cannot be placed under itself or one of its descendants (%s)', p_board_id, p_parent_id);
  elsif refusal is not null then
    raise exception 'invalid_parent_board' using detail = format('parent %s is not a live board of this board''s owner', p_parent_id);
  end if;
end $$;

-- Versions, folders and owners are written by the save procedures only: they check the expected
-- version, that a folder is a live board of the same owner and no cycle, and stamp the owner on
-- every element. A plain REST write may not set them (nor mark an element deleted, or insert a
-- deleted board). The procedures say so for their own transaction; a caller cannot, since the
-- REST engine runs only functions of the public schema.
create function app.enter_save_procedure() returns void
language plpgsql
as $$ begin perform set_config('standin.save_procedure', 'on', true); end $$;

create function app.in_save_procedure() returns boolean
language sql stable
as $$ select coalesce(current_setting('standin.save_procedure', true), '') = 'on' $$;

create function app.board_owner(p_board_id text) returns uuid
language sql stable security definer set search_path = public
as $$ select user_id from public.boards where id = p_board_id $$;

create function public.guard_procedure_board_columns() returns trigger
language plpgsql as $$
begin
  if auth.uid() is null or app.in_save_procedure() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.sync_version is distinct from 1 then
      raise exception 'boards.sync_version is written by the save procedures only' using errcode = '42501';
    end if;
    if new.parent_id is not null then
      raise exception 'boards.parent_id is written by the save procedures only' using errcode = '42501';
    end if;
    if new.deleted_at is not null then
      raise exception 'boards.deleted_at cannot be set on a new board' using errcode = '42501';
    end if;
    if new.sort_key is not null and not app.valid_sort_key(new.sort_key) then
      raise exception 'boards.sort_key is not a well-formed sort key' using errcode = '22023';
    end if;
    return new;
  end if;
  if new.sync_version is distinct from old.sync_version then
    raise exception 'boards.sync_version is written by the save procedures only' using errcode = '42501';
  end if;
  if new.parent_id is distinct from old.parent_id then
    raise exception 'boards.parent_id is written by the save procedures only' using errcode = '42501';
  end if;
  -- The sidebar order belongs to the owner: another writer's key is not applied (the old one is kept,
  -- as set_board_sort_keys does), and the owner's must pass the store's sort-key rule.
  if new.sort_key is distinct from old.sort_key then
    if old.user_id is distinct from auth.uid() then
      new.sort_key := old.sort_key;
    elsif new.sort_key is not null and not app.valid_sort_key(new.sort_key) then
      raise exception 'boards.sort_key is not a well-formed sort key' using errcode = '22023';
    end if;
  end if;
  return new;
end $$;

create trigger boards_procedure_columns before insert or update on public.boards
  for each row execute function public.guard_procedure_board_columns();

create function public.guard_procedure_element_columns() returns trigger
language plpgsql as $$
begin
  if auth.uid() is null or app.in_save_procedure() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.sync_version is distinct from 1 then
      raise exception 'elements.sync_version is written by the save procedures only' using errcode = '42501';
    end if;
    if new.user_id is distinct from app.board_owner(new.board_id) then
      raise exception 'elements.user_id is written by the save procedures only' using errcode = '42501';
    end if;
    if new.deleted_at is not null then
      raise exception 'elements.deleted_at is written by the save procedures only' using errcode = '42501';
    end if;
    return new;
  end if;
  if new.sync_version is distinct from old.sync_version then
    raise exception 'elements.sync_version is written by the save procedures only' using errcode = '42501';
  end if;
  if new.user_id is distinct from old.user_id then
    raise exception 'elements.user_id is written by the save procedures only' using errcode = '42501';
  end if;
  if new.deleted_at is distinct from old.deleted_at then
    raise exception 'elements.deleted_at is written by the save procedures only' using errcode = '42501';
  end if;
  return new;
end $$;

create trigger elements_procedure_columns before insert or update on public.elements
  for each row execute function public.guard_procedure_element_columns();

-- Whether a JSON value holds objects or arrays nested more than p_max levels (the value itself
-- is level 1). Walked level by level, never deeper than p_max + 1.
create function app.jsonb_nested_deeper_than(p_value jsonb, p_max integer) returns boolean
language sql immutable
as $$
  with recursive level(v, depth) as (
    select p_value, 1 where jsonb_typeof(p_value) in ('object', 'array')
    union all
    select c.v, l.depth + 1
    from level l
    cross join lateral (
      select o.value as v from jsonb_each(case when jsonb_typeof(l.v) = 'object' then l.v else '{}' end) o
      union all
      select a.value from jsonb_array_elements(case when jsonb_typeof(l.v) = 'array' then l.v else '[]' end) a
    ) c
    where l.depth <= p_max and jsonb_typeof(c.v) in ('object', 'array')
  )
  select exists (select 1 from level where depth > p_max)
$$;

-- Element rows whose values the clients cannot read back are refused, so that no save leaves a
-- board that fails every later read: non-finite coordinates (the REST layer answers them as the
-- texts "NaN" and "Infinity") and `data` nested deeper than 100 levels (the clients read replies
-- that nest a row's data a few levels down, within 128 levels in all).
create function app.check_element_values(p_rows jsonb) returns void
language plpgsql
as $$
declare
  bad text;
begin
  select r.id into bad
  from jsonb_to_recordset(p_rows) as r(id text, x double precision, y double precision, width double precision,
                                       height double precision, rotation double precision)
  where array[r.x, r.y, r.width, r.height, r.rotation] && array['NaN', 'Infinity', '-Infinity']::double precision[]
  limit 1;
  if found then
    raise exception 'element_value_refused' using errcode = '22023',
      detail = format('element %s: x, y, width, height and rotation must be finite numbers', bad);
  end if;
  -- A value nested n levels deep has at least 2n characters, so short data needs no walk.
  select r ->> 'id' into bad
  from jsonb_array_elements(p_rows) r
  where octet_length((r -> 'data')::text) > 200 and app.jsonb_nested_deeper_than(r -> 'data', 100)
  limit 1;
  if found then
    raise exception 'element_value_refused' using errcode = '22023',
      detail = format('element %s: data is nested deeper than 100 levels', bad);
  end if;
end $$;

-- Upserts the given element rows of a board (owner as user_id, live again, version bumped only
-- when something changed); with p_replace the live rows not given are soft-deleted.
create function app.write_elements(p_board_id text, p_owner uuid, p_rows jsonb, p_replace boolean) returns void
language plpgsql
as $$
begin
  if p_rows is null then
    p_rows := '[]';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception 'element rows must be a JSON array' using errcode = '22023';
  end if;
  perform app.check_element_values(p_rows);
  insert into public.elements as e (board_id, id, user_id, element_type, x, y, width, height, rotation, z_index, locked, data, deleted_at)
  select p_board_id, r.id, p_owner, r.element_type, r.x, r.y, r.width, r.height, r.rotation, r.z_index, coalesce(r.locked, false), r.data, null
  from jsonb_to_recordset(p_rows) as r(id text, element_type text, x double precision, y double precision, width double precision,
                                        height double precision, rotation double precision, z_index integer, locked boolean, data jsonb)
  on conflict (board_id, id) do update set
    element_type = excluded.element_type, x = excluded.x, y = excluded.y, width = excluded.width, height = excluded.height,
    rotation = excluded.rotation, z_index = excluded.z_index, locked = excluded.locked, data = excluded.data,
    user_id = excluded.user_id, deleted_at = null, sync_version = e.sync_version + 1
  where e.deleted_at is not null
     or (e.element_type, e.x, e.y, e.width, e.height, e.rotation, e.z_index, e.locked, e.data)
        is distinct from (excluded.element_type, excluded.x, excluded.y, excluded.width, excluded.height,
                          excluded.rotation, excluded.z_index, excluded.locked, excluded.data);
  if p_replace then
    update public.elements e set deleted_at = now()
    where e.board_id = p_board_id and e.deleted_at is null
      and e.id not in (select r ->> 'id' from jsonb_array_elements(p_rows) r where r ->> 'id' is not null);
  end if;
end $$;

create function app.apply_board_row(p_board_id text, p_board_name text, p_parent_id text, p_settings jsonb) returns integer
language sql
as $$
  update public.boards set
    name = p_board_name,
    -- Filing belongs to the owner: another writer's save keeps the board where it is.
    parent_id = case when user_id = auth.uid() then p_parent_id else parent_id end,
    -- {} and null leave the stored settings alone (the client always sends {}).
    settings = case when jsonb_typeof(p_settings) = 'object' and p_settings <> '{}' then p_settings else settings end,
    sync_version = sync_version + 1
  where id = p_board_id
  returning sync_version
$$;

-- The arguments after the name have defaults so that a writer who is not the owner can leave out
-- p_parent_id (it is not applied for them).
create function public.save_board_atomic(p_board_id text, p_board_name text, p_parent_id text default null,
                                         p_settings jsonb default null, p_elements jsonb default null,
                                         p_expected_sync_version integer default null) returns integer
language plpgsql
as $$
declare
  b public.boards := app.lock_writable_board(p_board_id);
begin
  perform app.enter_save_procedure();
  if b.sync_version is distinct from p_expected_sync_version then
    raise exception 'sync_version_conflict'
      using detail = format('expected=%s, actual=%s', coalesce(p_expected_sync_version::text, 'null'), b.sync_version);
  end if;
  perform app.check_parent(p_board_id, p_parent_id, b.user_id);
  perform app.write_board_snapshot(p_board_id);
  perform app.write_elements(p_board_id, b.user_id, p_elements, true);
  return app.apply_board_row(p_board_id, p_board_name, p_parent_id, p_settings);
end $$;

create function public.save_board_delta(p_board_id text, p_board_name text, p_changed_elements jsonb, p_expected_sync_version integer,
                                        p_parent_id text default null, p_removed_element_ids jsonb default null,
                                        p_settings jsonb default null) returns integer
language plpgsql
as $$
declare
  b public.boards := app.lock_writable_board(p_board_id);
begin
  perform app.enter_save_procedure();
  if b.sync_version is distinct from p_expected_sync_version then
    raise exception 'sync_version_conflict'
      using detail = format('expected=%s, actual=%s', coalesce(p_expected_sync_version::text, 'null'), b.sync_version);
  end if;
  if p_removed_element_ids is not null and jsonb_typeof(p_removed_element_ids) <> 'array' then
    raise exception 'p_removed_element_ids must be a JSON array' using errcode = '22023';
  end if;
  perform app.check_parent(p_board_id, p_parent_id, b.user_id);
  perform app.write_board_snapshot(p_board_id);
  perform app.write_elements(p_board_id, b.user_id, p_changed_elements, false);
  -- Unknown ids are ignored.
  update public.elements e set deleted_at = now()
  where e.board_id = p_board_id and e.deleted_at is null
    and e.id in (select jsonb_array_elements_text(coalesce(p_removed_element_ids, '[]')));
  return app.apply_board_row(p_board_id, p_board_name, p_parent_id, p_settings);
end $$;

-- Creates a board for the caller or saves one it may write, without a version check. The reply is
-- {id, sync_version}; the service shapes what the caller sees.
create function public.upsert_board_atomic(p_board_id text, p_board_name text, p_parent_id text default null,
                                           p_settings jsonb default null, p_elements jsonb default null,
                                           p_allow_delete_all boolean default false, p_is_template boolean default null) returns jsonb
language plpgsql
as $$
declare
  b public.boards;
  v integer;
  new_id text := p_board_id;
begin
  perform app.enter_save_procedure();
  select * into b from public.boards where id = p_board_id for update;
  if found then
    if b.deleted_at is not null then
      raise exception 'Board not found or access denied: %', p_board_id;
    end if;
    perform app.check_parent(p_board_id, p_parent_id, b.user_id);
    if coalesce(jsonb_array_length(case when jsonb_typeof(p_elements) = 'array' then p_elements end), 0) = 0
       and not coalesce(p_allow_delete_all, false)
       and exists (select 1 from public.elements e where e.board_id = p_board_id and e.deleted_at is null) then
      raise exception 'refusing to delete every element of board %', p_board_id
        using hint = 'Pass p_allow_delete_all => true to empty a board.';
    end if;
    perform app.write_board_snapshot(p_board_id);
    perform app.write_elements(p_board_id, b.user_id, p_elements, true);
    v := app.apply_board_row(p_board_id, p_board_name, p_parent_id, p_settings);
    return jsonb_build_object('id', p_board_id, 'sync_version', v);
  end if;
  if app.board_exists(p_board_id) then
    raise exception 'Board not found or access denied: %', p_board_id;
  end if;
  if app.switch('serverAssignedId') = 'true' then
    new_id := gen_random_uuid()::text;
  end if;
  perform app.check_parent(new_id, p_parent_id, auth.uid());
  insert into public.boards (id, user_id, name, parent_id, settings, sync_version, is_template)
  values (new_id, auth.uid(), p_board_name, p_parent_id,
          case when jsonb_typeof(p_settings) = 'object' and p_settings <> '{}' then p_settings end,
          1, coalesce(p_is_template, false))
  returning sync_version into v;
  perform app.write_elements(new_id, auth.uid(), p_elements, false);
  return jsonb_build_object('id', new_id, 'sync_version', v);
end $$;

-- Applies well-formed sort keys to live boards the caller owns; answers the applied ids.
create function public.set_board_sort_keys(p_items jsonb) returns text[]
language plpgsql
as $$
declare
  item jsonb;
  applied text[] := '{}';
  pos integer := 0;
  bid text;
begin
  if jsonb_typeof(p_items) is distinct from 'array' then
    raise exception 'p_items must be a JSON array' using errcode = '22023';
  end if;
  if jsonb_array_length(p_items) > 1000 then
    raise exception 'set_board_sort_keys takes at most 1000 items'
      using errcode = '22023', detail = format('%s items were sent', jsonb_array_length(p_items));
  end if;
  for item in select value from jsonb_array_elements(p_items) loop
    pos := pos + 1;
    if jsonb_typeof(item) is distinct from 'object' or jsonb_typeof(item -> 'id') is distinct from 'string'
       or jsonb_typeof(item -> 'sort_key') is distinct from 'string' or not app.valid_sort_key(item ->> 'sort_key') then
      continue;
    end if;
    -- The partial-apply switch refuses every second item.
    if app.switch('sortKeysPartial') = 'true' and pos % 2 = 0 then
      continue;
    end if;
    update public.boards set sort_key = item ->> 'sort_key'
    where id = item ->> 'id' and deleted_at is null and user_id = auth.uid()
    returning id into bid;
    if found and not (bid = any(applied)) then
      applied := applied || bid;
    end if;
  end loop;
  return applied;
end $$;

create function public.get_board_snapshot(p_snapshot_id text)
returns table (id uuid, board_id text, created_at timestamptz, expires_at timestamptz, payload jsonb)
language sql stable
as $$
  select s.id, s.board_id, s.created_at, s.expires_at, s.payload from public.board_snapshots s
  where s.id::text = p_snapshot_id and s.expires_at > now()
$$;

create function public.list_board_snapshots(p_board_id text)
returns table (id uuid, board_id text, created_at timestamptz, expires_at timestamptz, content_hash text,
               element_count integer, image_count integer)
language sql stable
as $$
  select s.id, s.board_id, s.created_at, s.expires_at, s.content_hash, s.element_count, s.image_count
  from public.board_snapshots s
  where s.board_id = p_board_id and s.expires_at > now()
  order by s.created_at desc, s.id
$$;

grant execute on all functions in schema app to anon, authenticated;
