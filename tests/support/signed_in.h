#pragma once
// A command-test case against the stand-in: a fresh tenant and data directory, the whole command
// table dispatched inline, and users signed in on this case's keyring in turn.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "cloud/client/frontend_url.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_auth/keyring_support.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobrel::testing {

class SignedInCase : public ::testing::Test {
protected:
    StandInTenant tenant = StandIn::get().new_tenant();
    std::shared_ptr<LogCapture> logs = capture_log();
    TempDir tmp;
    std::unique_ptr<app::CommandDispatcher> d;
    std::vector<std::string> secrets; // tokens that must never reach the log
    std::string signed_in;            // whose session the keyring holds

    void SetUp() override {
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        setenv(cloud::FRONTEND_URL_VAR, tenant.frontend_url().c_str(), 1);
        storage::set_app_data_dir(tmp / "app");
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
    }
    void TearDown() override {
        for (const std::string& secret : secrets)
            EXPECT_FALSE(logs->contains(secret)) << "a token reached the log";
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }

    StandInUser user(const std::string& email, const std::string& name) {
        StandInUser u = tenant.create_user(email, "password-1", true, name);
        secrets.push_back(u.access_token);
        secrets.push_back(u.refresh_token);
        return u;
    }
    void as(const StandInUser& u) {
        if (signed_in == u.id)
            return;
        cloud::StoredCredentials c{u.id, u.access_token, u.refresh_token,
                                   format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                                   u.email};
        // The keyring's own time limit can pass on a machine busy with other builds; a case must
        // not go on as the previous user, so it tries again and then stops.
        bool stored = false;
        for (int attempt = 0; attempt < 3 && !stored; ++attempt)
            stored = cloud::store_credentials_with_timeout(c).ok();
        if (!stored) // stops the case: what follows would run as someone else
            throw std::runtime_error("could not sign in " + u.email);
        cloud::reset_refresh_state();
        if (!storage::set_current_user(u.id).ok())
            throw std::runtime_error("could not switch the data area to " + u.email);
        signed_in = u.id;
    }
    void signed_out() {
        signed_in.clear();
        ASSERT_TRUE(cloud::clear_credentials_with_timeout().ok());
        cloud::reset_refresh_state();
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
    }

    nlohmann::json ok(const std::string& name, const std::string& args = "{}") {
        return nlohmann::json::parse(ok_body(*d, name, args));
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        return error_text(*d, name, args);
    }

    // The logged requests whose path starts with `prefix`.
    std::vector<nlohmann::json> logged(const std::string& prefix) {
        std::vector<nlohmann::json> out;
        for (const auto& e : tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    void reply_once(const std::string& path, int status, const std::string& body) {
        tenant.add_fault({{"path", path}, {"count", 1}},
                         {{"type", "reply"}, {"status", status}, {"body", body}});
    }
};

// Team Studio: alice (owner, earliest joined), bob (admin) and carol (member); dave is in no team.
class StudioCase : public SignedInCase {
protected:
    StandInUser alice = user("alice@standin.test", "Alice");
    StandInUser bob = user("bob@standin.test", "Bob");
    StandInUser carol = user("carol@standin.test", "Carol");
    StandInUser dave = user("dave@standin.test", "Dave");
    std::string t1;

    void SetUp() override {
        SignedInCase::SetUp();
        t1 = tenant
                 .sql("insert into teams (name, owner_id) values ('Studio', $1) returning id",
                      nlohmann::json::array({alice.id}))
                 .at(0)
                 .at("id");
        tenant.sql(
            "insert into team_members (team_id, user_id, role, joined_at) values "
            "($1, $2, 'owner', now() - interval '3 days'), ($1, $3, 'admin', now() - interval '2 days'), "
            "($1, $4, 'member', now() - interval '1 day')",
            nlohmann::json::array({t1, alice.id, bob.id, carol.id}));
    }
};

} // namespace tobrel::testing
