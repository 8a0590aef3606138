-- When each user last exported their data: export-my-data allows a number of exports a day, and
-- keeps the count here so that every running instance of it keeps the same limit. No API caller
-- reads it.
create table app.data_exports (
  user_id uuid primary key references auth.users (id) on delete cascade,
  last_at timestamptz not null
);
revoke all on app.data_exports from public, anon, authenticated;
