// Bodies of the sharing commands: per-user shares, share links, boards shared with the user and
// the share base address.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/sharing/sharing.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
using tobrel::app::plain_text;
namespace cloud = tobrel::cloud;

} // namespace

// The bodies hold no sharing rules: each forwards its arguments to one cloud call, converts the
// outcome with plain_text and runs both under guarded. Three kinds of id pass through here, all as
// plain strings: board, share and link ids. The compiler cannot tell them apart, so check which
// one a call expects before changing its arguments.
TOBREL_BIND_COMMANDS(cloud_sharing) {
    commands.bind("list_board_shares",
                  [](const Context& ctx, std::string board_id) -> Result<std::vector<cloud::BoardShare>> {
                      return guarded("list_board_shares", [&] {
                          return plain_text(cloud::list_board_shares(ctx.events(), board_id));
                      });
                  });
    // The request arrives as a typed struct, so its fields are read from the page's message before
    // this body starts, and a new field belongs in that struct rather than in this signature.
    commands.bind(
        "create_board_share",
        [](const Context& ctx, cloud::CreateBoardShareRequest request) -> Result<cloud::BoardShare> {
            return guarded("create_board_share",
                           [&] { return plain_text(cloud::create_board_share(ctx.events(), request)); });
        });
    // Addresses the share by its own id, not by board and user. The access level is text passed on
    // as given, and the reply has no value, so the changed share is not sent back.
    commands.bind("update_board_share",
                  [](const Context& ctx, std::string share_id, std::string access_level) -> Result<void> {
                      return guarded("update_board_share", [&] {
                          return plain_text(cloud::update_board_share(ctx.events(), share_id, access_level));
                      });
                  });
    commands.bind("delete_board_share", [](const Context& ctx, std::string share_id) -> Result<void> {
        return guarded("delete_board_share",
                       [&] { return plain_text(cloud::delete_board_share(ctx.events(), share_id)); });
    });
    // The response type differs from the ShareLinkDetails rows of list_share_links, so a caller
    // cannot treat a newly made link as one of those rows.
    commands.bind("create_share_link",
                  [](const Context& ctx,
                     cloud::CreateShareLinkRequest request) -> Result<cloud::CreateShareLinkResponse> {
                      return guarded("create_share_link", [&] {
                          return plain_text(cloud::create_share_link(ctx.events(), request));
                      });
                  });
    commands.bind(
        "list_share_links",
        [](const Context& ctx, std::string board_id) -> Result<std::vector<cloud::ShareLinkDetails>> {
            return guarded("list_share_links",
                           [&] { return plain_text(cloud::list_share_links(ctx.events(), board_id)); });
        });
    // Expects a link id, where delete_board_share expects a share id; the two name different
    // things although both are strings.
    commands.bind("delete_share_link", [](const Context& ctx, std::string link_id) -> Result<void> {
        return guarded("delete_share_link",
                       [&] { return plain_text(cloud::delete_share_link(ctx.events(), link_id)); });
    });
    // Takes no argument from the page, so the list cannot be requested for another user by passing
    // an id.
    commands.bind(
        "get_shared_with_me_boards", [](const Context& ctx) -> Result<std::vector<cloud::SharedWithMeBoard>> {
            return guarded("get_shared_with_me_boards",
                           [&] { return plain_text(cloud::get_shared_with_me_boards(ctx.events())); });
        });
    // Returns the board's content in the reply itself; this body makes no call to the local store.
    commands.bind("load_shared_board",
                  [](const Context& ctx, std::string board_id) -> Result<cloud::SharedBoardContent> {
                      return guarded("load_shared_board", [&] {
                          return plain_text(cloud::load_shared_board(ctx.events(), board_id));
                      });
                  });
    // Lists collaborators under a type of their own, apart from the BoardShare rows that
    // list_board_shares returns for the same board id.
    commands.bind(
        "list_board_collaborators",
        [](const Context& ctx, std::string board_id) -> Result<std::vector<cloud::BoardCollaborator>> {
            return guarded("list_board_collaborators", [&] {
                return plain_text(cloud::list_board_collaborators(ctx.events(), board_id));
            });
        });
    // Needs neither the context nor any argument, so the inner lambda captures nothing. It still
    // goes through plain_text and guarded, which gives its errors the same form as those of the
    // other sharing commands.
    commands.bind("get_share_base_url", [](const Context&) -> Result<std::string> {
        return guarded("get_share_base_url", [] { return plain_text(cloud::get_share_base_url()); });
    });
}
