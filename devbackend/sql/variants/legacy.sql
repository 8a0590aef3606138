-- An older deployment: boards without the template flag and the sort key, and without the
-- procedures that came with them.
alter table public.boards drop column is_template, drop column sort_key;
drop function public.upsert_board_atomic;
drop function public.set_board_sort_keys;
