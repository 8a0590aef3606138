// Bodies of the account commands: sign-in (by password or in the browser), sign-up, password reset, the
// session's status and access token, sign-out, the allow-listed edge functions and the account preferences.
#include "app/binding.h"
#include "cloud/auth/account.h"
#include "cloud/edge_functions/edge_functions.h"
#include "cloud/oauth/flow.h"
#include "cloud/preferences/preferences.h"
#include "user_data/user_data.h"

#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
namespace cloud = tobrel::cloud;

} // namespace

// Apart from the cancel command, each body runs its cloud call inside guarded. The inner lambdas
// capture the arguments by reference, which holds because guarded hands back the call's own result
// and so the call has ended before the arguments go away. A body that left work running after its
// return would need its own copies.
TOBREL_BIND_COMMANDS(cloud_auth) {
    commands.bind(
        "sign_in",
        [](const Context& ctx, std::string email, std::string password) -> Result<cloud::SessionReply> {
            return guarded("sign_in", [&] { return cloud::sign_in(ctx.events(), email, password); });
        });
    // The expected user id may be absent and is passed on as nullopt then, so the cloud call can
    // tell a sign-in tied to one account from an open one.
    commands.bind("sign_in_with_oauth",
                  [](const Context& ctx, std::string provider,
                     std::optional<std::string> expected_user_id) -> Result<cloud::SessionReply> {
                      return guarded("sign_in_with_oauth", [&] {
                          return cloud::sign_in_with_oauth(ctx.events(), provider, expected_user_id);
                      });
                  });
    // Only signals the waiting sign-in, which then ends itself; never fails.
    commands.bind("cancel_oauth_sign_in", [](const Context&) -> Result<void> {
        // Success here means the signal was given, not that the sign-in has ended; the outcome
        // arrives as the reply of the waiting sign_in_with_oauth command.
        cloud::cancel_oauth_sign_in();
        return {};
    });
    commands.bind(
        "sign_up",
        [](const Context& ctx, std::string email, std::string password) -> Result<cloud::SignUpResult> {
            return guarded("sign_up", [&] { return cloud::sign_up(ctx.events(), email, password); });
        });
    commands.bind("reset_password", [](const Context&, std::string email) -> Result<void> {
        return guarded("reset_password", [&] { return cloud::reset_password(email); });
    });
    commands.bind("get_auth_status", [](const Context& ctx) -> Result<cloud::AuthStatus> {
        // Asking for the status goes through restore_session, so it is more than a read of a
        // stored flag. The function that releases boards is handed over as an argument, which
        // leaves it to the cloud layer whether and when to call it.
        return guarded("get_auth_status", [&] {
            return cloud::restore_session(ctx.events(), tobrel::user_data::release_boards_on_sign_out);
        });
    });
    commands.bind("get_access_token", [](const Context& ctx) -> Result<std::string> {
        return guarded("get_access_token", [&] { return cloud::get_access_token(ctx.events()); });
    });
    commands.bind("sign_out", [](const Context& ctx) -> Result<void> {
        return guarded("sign_out", [&] {
            // Takes the same release function as get_auth_status. Keep the two in step, or boards
            // would be released differently depending on which command finds the session over.
            return cloud::sign_out(ctx.events(), tobrel::user_data::release_boards_on_sign_out);
        });
    });
    // The request body is optional text: nullopt means none was given and differs from an empty
    // string. The reply is text too, so this layer does not parse it.
    commands.bind("invoke_edge_function",
                  [](const Context& ctx, std::string function_name, std::string method,
                     std::optional<std::string> body) -> Result<std::string> {
                      return guarded("invoke_edge_function", [&] {
                          return cloud::invoke_edge_function(ctx.events(), function_name, method, body);
                      });
                  });
    commands.bind("get_account_preferences",
                  [](const Context& ctx, std::string user_id) -> Result<tobrel::json::Value> {
                      return guarded("get_account_preferences",
                                     [&] { return cloud::get_account_preferences(ctx.events(), user_id); });
                  });
    // The preferences stay a generic JSON value in both directions, so a new preference needs no
    // change to these two bodies.
    commands.bind(
        "set_account_preferences",
        [](const Context& ctx, std::string user_id, tobrel::json::Value preferences) -> Result<void> {
            return guarded("set_account_preferences", [&] {
                return cloud::set_account_preferences(ctx.events(), user_id, preferences);
            });
        });
}
