-- Reports of the feedback form, kept by the submit-feedback function through the procedure below,
-- which only the service role may call; no API caller reads them.
create table app.feedback_reports (
  id bigserial primary key,
  received_at timestamptz not null default now(),
  origin text,
  report jsonb not null
);
revoke all on app.feedback_reports from public, anon, authenticated;

create function public.keep_feedback(p_report jsonb, p_origin text) returns void
language sql security definer set search_path = public
as $$ insert into app.feedback_reports (origin, report) values (p_origin, p_report) $$;
revoke all on function public.keep_feedback(jsonb, text) from public, anon, authenticated;
grant execute on function public.keep_feedback(jsonb, text) to service_role;
