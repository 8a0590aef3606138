-- An older deployment: boards without the template flag and the sort key, and without the
-- procedures that came with them.
alter table public.boards drop column is_template, drop column sort_key;
drop function public.upsert_board_atomic;
drop function public.set_board_sort_keys;
-- Nor the rule that only the procedures write versions, folders and owners: its clients save
-- over plain REST.
drop trigger boards_procedure_columns on public.boards;
drop trigger elements_procedure_columns on public.elements;
