-- Share links, and the pending named shares an account claims when it is created.
create table public.share_links (
  id uuid primary key default gen_random_uuid(),
  board_id text not null references public.boards (id) on delete cascade,
  token text not null unique,
  access_level text not null check (access_level in ('view', 'edit')),
  expires_at timestamptz not null,
  password_hash text,
  has_password boolean generated always as (password_hash is not null) stored,
  max_uses integer check (max_uses is null or max_uses >= 1),
  use_count integer not null default 0,
  created_by uuid not null references public.user_profiles (id) on delete cascade,
  created_at timestamptz not null default now()
);
create index share_links_board_idx on public.share_links (board_id);
alter table public.share_links enable row level security;
grant select, delete on public.share_links to authenticated;
grant select on public.share_links to anon;

-- Only the board's owner sees and deletes its links (created only by create-share-link, used only
-- by open-share-link).
create policy share_links_read on public.share_links for select to authenticated
  using (exists (select 1 from public.boards b where b.id = share_links.board_id and b.user_id = (select auth.uid())));
create policy share_links_delete on public.share_links for delete to authenticated
  using (exists (select 1 from public.boards b where b.id = share_links.board_id and b.user_id = (select auth.uid())));

-- A share made for an address without an account waits (shared_with_id null) until that address
-- signs up; then it belongs to the new account.
create function public.claim_pending_shares() returns trigger
language plpgsql as $$
begin
  update public.board_shares set shared_with_id = new.id, shared_with_name = coalesce(shared_with_name, new.display_name)
  where shared_with_id is null and lower(shared_with_email) = lower(new.email);
  return new;
end $$;

create trigger user_profiles_claim_shares after insert on public.user_profiles
  for each row execute function public.claim_pending_shares();
