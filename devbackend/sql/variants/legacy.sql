-- An older deployment: boards without the template flag and the sort key.
alter table public.boards drop column is_template, drop column sort_key;
