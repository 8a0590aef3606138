// sync_from_cloud through the dispatcher, by name as the page calls it, signed in through this
// case's keyring (the token comes from the stored session), against the stand-in over real HTTP.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tobrel;
using namespace tobrel::testing;
using Json = nlohmann::json;

namespace {

// The whole command table dispatched inline, over a fresh data folder pointed at the tenant.
struct CommandRig {
    // Members are destroyed in reverse order, so the dispatcher goes before the commands, the
    // folder and the tenant it was set up with.
    StandInTenant tenant = StandIn::get().new_tenant();
    TempDir tmp;
    std::shared_ptr<app::Commands> commands = std::make_shared<app::Commands>();
    std::unique_ptr<app::CommandDispatcher> d;
    CommandRig() {
        // The final 1 overwrites values left by an earlier rig. The environment and the data
        // folder belong to the process, so two rigs alive at once would both end up on the later
        // one's tenant.
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(tmp / "app");
        app::bind_registered(*commands);
        // The executor runs each job at once on the calling thread, so a test needs no waiting of
        // its own.
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
    }
};

} // namespace

TEST(SyncCommand, SyncFromCloudAnswersTheResultAndNeedsASession) {
    CommandRig rig;
    auto& tenant = rig.tenant;
    auto& d = *rig.d;
    auto& tmp = rig.tmp;
    auto user = tenant.create_user("owner@example.test");

    // Asked before credentials are stored, so the same dispatcher shows both the refusal and,
    // further down, the answer.
    EXPECT_EQ(error_text(d, "sync_from_cloud", "{}"), "Not authenticated. Please sign in.");

    tenant.sql("insert into boards (id, user_id, name, sync_version) values ('b1', $1, 'One', 2)",
               Json::array({user.id}));
    // The expiry lies an hour ahead, so the stored access token is still current when the command
    // uses it.
    cloud::StoredCredentials c{user.id, user.access_token, user.refresh_token,
                               format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                               user.email};
    ASSERT_TRUE(cloud::store_credentials_with_timeout(c).ok());
    cloud::reset_refresh_state();
    ASSERT_TRUE(storage::set_current_user(user.id).ok());
    const auto reply = Json::parse(ok_body(d, "sync_from_cloud", "{}"));
    EXPECT_EQ(reply.at("success"), true);
    EXPECT_EQ(reply.at("itemsSynced"), 2); // the download and the board-order adoption keying it
    EXPECT_EQ(reply.at("errors"), Json::array());
    std::vector<std::string> keys;
    for (const auto& [k, _] : reply.items())
        keys.push_back(k);
    // Pins the number of top-level fields in the reply: a field added or dropped must be matched
    // here.
    EXPECT_EQ(keys.size(), 10u);
    EXPECT_TRUE(std::filesystem::exists(tmp / "app" / "users" / user.id / "boards" / "board-b1.json"));
    (void)storage::set_current_user(std::nullopt);
    // The folder setting outlives the rig, so it is reset before the rig's temporary directory
    // goes.
    storage::set_app_data_dir({});
}

TEST(SyncCommand, ApplyRemoteChangeRefusesBeforeAnyRequest) {
    CommandRig rig;
    auto& tenant = rig.tenant;
    auto& d = *rig.d;

    // No session exists in this case, yet the answer is about the table: that check comes before
    // authentication. The capital B shows that names match by case.
    EXPECT_EQ(error_text(d, "apply_remote_change", R"({"table":"Boards","id":"b1"})"),
              R"(apply_remote_change: unsupported table 'Boards'. Allowed: ["boards", "elements"])");
    EXPECT_EQ(error_text(d, "apply_remote_change", R"({"table":"images","id":""})"),
              R"(apply_remote_change: unsupported table 'images'. Allowed: ["boards", "elements"])");
    // Empties the request log so that the check below speaks for the next call alone.
    tenant.clear_requests();
    EXPECT_EQ(error_text(d, "apply_remote_change", R"({"table":"elements","id":"b1"})"),
              "Not authenticated. Please sign in.");
    EXPECT_TRUE(tenant.requests().empty());
    storage::set_app_data_dir({});
}
