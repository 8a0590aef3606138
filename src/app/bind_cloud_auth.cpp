// Bodies of the account commands: the allow-listed edge functions and the account preferences.
#include "app/binding.h"
#include "cloud/edge_functions/edge_functions.h"
#include "cloud/preferences/preferences.h"

#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
namespace cloud = tobrel::cloud;


} // namespace

TOBREL_BIND_COMMANDS(cloud_auth) {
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
    commands.bind("set_account_preferences",
                  [](const Context& ctx, std::string user_id, tobrel::json::Value preferences) -> Result<void> {
                      return guarded("set_account_preferences", [&] {
                          return cloud::set_account_preferences(ctx.events(), user_id, preferences);
                      });
                  });
}
