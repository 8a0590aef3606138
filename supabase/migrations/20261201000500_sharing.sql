-- Share links.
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
