#pragma once
// A stand-in tenant with one user whose session the test stores in its keyring (as a sign-in
// would), the client pointed at the tenant, and a check that no log record carries a token.
#include "cloud/auth/desktop_store.h"
#include "cloud/auth/replies.h"
#include "cloud/client/config.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_auth/keyring_support.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/devbackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace tobrel::testing {

inline std::string in_seconds(int secs) {
    return format_rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(secs));
}

struct SignedIn {
    StandInTenant tenant = StandIn::get().new_tenant();
    StandInUser user = tenant.create_user("owner@example.test");
    std::shared_ptr<LogCapture> logs = capture_log();
    RecordingSink events;
    std::set<std::string> tokens; // every token the test saw, checked against the log at the end

    SignedIn() {
        // Each case runs in a process of its own (under the keyring launcher), so the
        // configuration can stay set for the rest of it.
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        seen(user.access_token);
        seen(user.refresh_token);
    }
    ~SignedIn() {
        for (const auto& t : tokens)
            EXPECT_FALSE(logs->contains(t)) << "a token reached the log";
    }
    void seen(const std::string& token) {
        if (token.size() >= 8)
            tokens.insert(token);
    }
    cloud::CloudConfig config() {
        auto c = cloud::load_cloud_config();
        EXPECT_TRUE(c.ok());
        return std::move(*c);
    }
    // Stores the user's session with the given expiry (and access token, by default its own).
    void store(const std::string& expires_at, std::optional<std::string> access = std::nullopt) {
        cloud::StoredCredentials c{user.id, access.value_or(user.access_token), user.refresh_token,
                                   expires_at, user.email};
        ASSERT_TRUE(cloud::store_credentials_with_timeout(c).ok());
    }
    // Spends the user's first refresh token at the service, as another client would, and then its
    // successor, so the first is no longer the active token's parent (which the service would
    // answer with the active token): the service rejects it from now on, and ends the session's
    // every token when it comes. Answers the active token ("" when a grant failed).
    std::string spend_refresh_token() {
        std::string token = user.refresh_token;
        for (int i = 0; i < 2; ++i) {
            auto spent = http_request("POST", tenant.url() + "/auth/v1/token?grant_type=refresh_token",
                                      {{"apikey", tenant.anon_key()}, {"Content-Type", "application/json"}},
                                      nlohmann::json{{"refresh_token", token}}.dump());
            EXPECT_EQ(spent.status, 200);
            if (spent.status != 200)
                return "";
            seen(spent.json().at("access_token").get<std::string>());
            token = spent.json().at("refresh_token").get<std::string>();
            seen(token);
        }
        return token;
    }
    std::size_t token_posts() {
        std::size_t n = 0;
        for (const auto& e : tenant.requests())
            n += e.at("path").get<std::string>().rfind("/auth/v1/token", 0) == 0;
        return n;
    }
    long refreshes() {
        auto c = tenant.counts();
        return c.at("refreshes").value(user.id, 0L);
    }
};

// The session stored as the data area's current user, the tenant's request log then cleared, and
// the requests logged since under a path prefix.
struct SignedInAccount : SignedIn {
    SignedInAccount() {
        store(in_seconds(3600));
        EXPECT_TRUE(tobrel::storage::set_current_user(user.id).ok());
        tenant.clear_requests();
    }
    std::vector<nlohmann::json> calls(const std::string& prefix) {
        std::vector<nlohmann::json> out;
        for (const auto& e : tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

// A form-encoded query value decoded ("+" a space, "%XX" a byte).
inline std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

inline const nlohmann::json TOKEN_POST = {{"method", "POST"}, {"path", "/auth/v1/token"}};
inline nlohmann::json token_post_once() {
    auto m = TOKEN_POST;
    m["count"] = 1;
    return m;
}

} // namespace tobrel::testing
