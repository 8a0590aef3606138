// Bodies of the publishing commands: publish, rename, unpublish, regenerate, the publication
// lists, a team's usage and a board's publish state.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/publications/publications.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
using tobrel::app::plain_text;
namespace cloud = tobrel::cloud;

} // namespace

// Each body nests three steps: the cloud call runs first, plain_text turns its outcome into the
// Result this layer replies with, and guarded surrounds both so that an exception from either is
// answered as a failure. The command name appears twice, once for bind and once for guarded; keep
// the two equal, or a failure would be reported under another command's name.
TOBREL_BIND_COMMANDS(cloud_publications) {
    commands.bind(
        "publish_board",
        [](const Context& ctx, std::string board_id, std::string slug) -> Result<cloud::PublishOutcome> {
            return guarded("publish_board",
                           [&] { return plain_text(cloud::publish_board(ctx.events(), board_id, slug)); });
        });
    // Replies with the same PublishOutcome type as publish_board, so a caller can read both
    // answers in the same way.
    commands.bind(
        "rename_published_board",
        [](const Context& ctx, std::string board_id, std::string slug) -> Result<cloud::PublishOutcome> {
            return guarded("rename_published_board", [&] {
                return plain_text(cloud::rename_published_board(ctx.events(), board_id, slug));
            });
        });
    // Success carries no value, so a caller that needs the new state has to ask for it, for
    // example with get_board_publish_state.
    commands.bind("unpublish_board", [](const Context& ctx, std::string board_id) -> Result<void> {
        return guarded("unpublish_board",
                       [&] { return plain_text(cloud::unpublish_board(ctx.events(), board_id)); });
    });
    // Takes no slug, unlike publishing and renaming, and has an outcome type of its own.
    commands.bind("regenerate_published_board",
                  [](const Context& ctx, std::string board_id) -> Result<cloud::RegenerateOutcome> {
                      return guarded("regenerate_published_board", [&] {
                          return plain_text(cloud::regenerate_published_board(ctx.events(), board_id));
                      });
                  });
    commands.bind(
        "list_team_publications",
        [](const Context& ctx, std::string team_id) -> Result<std::vector<cloud::PublicationListRow>> {
            return guarded("list_team_publications",
                           [&] { return plain_text(cloud::list_team_publications(ctx.events(), team_id)); });
        });
    // Takes no user id: the caller cannot choose whose list is fetched, and the cloud layer has to
    // work that out itself. The rows have the same type as those of a team's list.
    commands.bind("list_my_publications",
                  [](const Context& ctx) -> Result<std::vector<cloud::PublicationListRow>> {
                      return guarded("list_my_publications",
                                     [&] { return plain_text(cloud::list_my_publications(ctx.events())); });
                  });
    // The reply is a single row for the team rather than a list, so a failed lookup has to come
    // back as an error and not as an empty vector.
    commands.bind("get_team_publication_usage",
                  [](const Context& ctx, std::string team_id) -> Result<cloud::TeamPublicationUsageRow> {
                      return guarded("get_team_publication_usage", [&] {
                          return plain_text(cloud::get_team_publication_usage(ctx.events(), team_id));
                      });
                  });
    commands.bind("get_board_publish_state",
                  [](const Context& ctx, std::string board_id) -> Result<cloud::BoardPublishStateRow> {
                      return guarded("get_board_publish_state", [&] {
                          return plain_text(cloud::get_board_publish_state(ctx.events(), board_id));
                      });
                  });
}
