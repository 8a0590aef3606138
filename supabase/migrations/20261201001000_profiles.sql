-- Every account has its profile: made when the account is made (boards name their owner's
-- profile), with the name sign-up or the identity provider gave, and made now for accounts that
-- existed before this rule.
create function app.make_profile() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  insert into public.user_profiles (id, email, display_name)
  values (new.id, new.email, coalesce(new.raw_user_meta_data ->> 'display_name', new.raw_user_meta_data ->> 'full_name',
                                      new.raw_user_meta_data ->> 'name'))
  on conflict (id) do nothing;
  return null;
end $$;

create trigger users_make_profile after insert on auth.users
  for each row execute function app.make_profile();

insert into public.user_profiles (id, email, display_name)
select u.id, u.email, coalesce(u.raw_user_meta_data ->> 'display_name', u.raw_user_meta_data ->> 'full_name', u.raw_user_meta_data ->> 'name')
from auth.users u
on conflict (id) do nothing;
