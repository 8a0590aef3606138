-- The realtime service's side of the schema: row changes of boards and elements come from the
-- publication, and the private presence and broadcast channels of a board are open to whoever
-- may read the board (the boards lookup runs under the caller's own row security).
alter publication supabase_realtime add table public.boards, public.elements;

create policy board_topics_receive on realtime.messages for select to authenticated
  using (realtime.messages.extension in ('presence', 'broadcast')
         and (select realtime.topic()) ~ '^tobrel:(presence|broadcast):board:[A-Za-z0-9_-]{1,100}$'
         and exists (select 1 from public.boards b
                     where b.id = split_part((select realtime.topic()), ':', 4)));
create policy board_topics_send on realtime.messages for insert to authenticated
  with check (realtime.messages.extension in ('presence', 'broadcast')
              and (select realtime.topic()) ~ '^tobrel:(presence|broadcast):board:[A-Za-z0-9_-]{1,100}$'
              and exists (select 1 from public.boards b
                          where b.id = split_part((select realtime.topic()), ':', 4)));
