-- Uploads the storage function presigned and that are not yet completed or aborted. Only the
-- service (as the table owner) reads or writes them; no API caller sees the table.
create table app.storage_uploads (
  path text primary key,
  board_id text not null,
  presigned_by uuid not null,
  content_type text not null,
  size_bytes bigint not null,
  upload_id text unique,
  created_at timestamptz not null default now(),
  completed_at timestamptz
);
revoke all on app.storage_uploads from public, anon, authenticated;
