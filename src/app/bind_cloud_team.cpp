// Bodies of the team commands: the team and its members, the team's boards, the user's team.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/team/team.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
using tobrel::app::plain_text;
using tobrel::json::Value;
namespace cloud = tobrel::cloud;

using TwoIds = tobrel::cloud::CloudResult<Value> (*)(tobrel::EventSink&, std::string_view, std::string_view);

// Binds a body that takes a team id and one more string, which spares nine commands the same
// lambda. The lambda keeps the name pointer itself, not a copy of the text, so name must outlive
// the bound commands; the string literals passed below do. The parameter names play no part in
// matching the request: keys come from the command table, in the order of its arguments.
void bind_two(tobrel::app::Commands& commands, const char* name, TwoIds body) {
    commands.bind(name,
                  [name, body](const Context& ctx, std::string team_id, std::string other) -> Result<Value> {
                      return guarded(name, [&] { return plain_text(body(ctx.events(), team_id, other)); });
                  });
}

} // namespace

TOBREL_BIND_COMMANDS(cloud_team) {
    commands.bind("list_team_boards", [](const Context& ctx, std::string team_id) -> Result<Value> {
        return guarded("list_team_boards",
                       [&] { return plain_text(cloud::list_team_boards(ctx.events(), team_id)); });
    });
    // The function type fixes only the shape, two string views after the event sink, so the
    // compiler cannot notice swapped arguments. The table must list the team id first, as bind_two
    // passes it first.
    bind_two(commands, "create_team_board", cloud::create_team_board);
    bind_two(commands, "soft_delete_team_board", cloud::soft_delete_team_board);
    bind_two(commands, "restore_team_board", cloud::restore_team_board);
    bind_two(commands, "hard_delete_team_board", cloud::hard_delete_team_board);
    commands.bind("get_team", [](const Context& ctx, std::string team_id) -> Result<Value> {
        return guarded("get_team", [&] { return plain_text(cloud::get_team(ctx.events(), team_id)); });
    });
    bind_two(commands, "update_team_name", cloud::update_team_name);
    bind_two(commands, "invite_team_member", cloud::invite_team_member);
    bind_two(commands, "remove_team_member", cloud::remove_team_member);
    bind_two(commands, "promote_team_member", cloud::promote_team_member);
    bind_two(commands, "demote_team_member", cloud::demote_team_member);
    // Takes no team id, and its reply is optional, so having no team can be answered without a
    // failure.
    commands.bind("get_user_team_id", [](const Context& ctx) -> Result<std::optional<std::string>> {
        return guarded("get_user_team_id", [&] { return plain_text(cloud::get_user_team_id(ctx.events())); });
    });
}
