-- Wrong share-link passwords, counted where every instance of the function sees them. A client
-- (its user when signed in, else its address) may fail 10 times in 10 minutes, on any links; a
-- link may fail 100 times in an hour, from all clients together. One client alone stays below the
-- link's limit, so whoever holds a forwarded link cannot lock its other holders out. Only the
-- function (as the table owner) reads or writes these; no API caller sees them.
create table app.link_password_failures (
  link_id uuid not null references public.share_links (id) on delete cascade,
  client text not null,
  failed_at timestamptz not null
);
create index link_password_failures_link_idx on app.link_password_failures (link_id, failed_at);
create index link_password_failures_client_idx on app.link_password_failures (client, failed_at);
revoke all on app.link_password_failures from public, anon, authenticated;

-- Milliseconds until a password try of `p_client` on `p_link` is taken (0: now), at `p_now`.
create function app.link_password_wait(p_link uuid, p_client text, p_now timestamptz) returns bigint
language sql stable
as $$
  with by_client as (
    select failed_at from app.link_password_failures
    where client = p_client and failed_at > p_now - interval '10 minutes' order by failed_at desc offset 9 limit 1
  ), by_link as (
    select failed_at from app.link_password_failures
    where link_id = p_link and failed_at > p_now - interval '1 hour' order by failed_at desc offset 99 limit 1
  )
  select greatest(0,
    coalesce((select extract(epoch from (failed_at + interval '10 minutes' - p_now)) * 1000 from by_client), 0),
    coalesce((select extract(epoch from (failed_at + interval '1 hour' - p_now)) * 1000 from by_link), 0))::bigint
$$;

create function app.note_link_password_failure(p_link uuid, p_client text, p_now timestamptz) returns void
language sql
as $$
  delete from app.link_password_failures where failed_at < p_now - interval '1 hour';
  insert into app.link_password_failures (link_id, client, failed_at) values (p_link, p_client, p_now);
$$;
