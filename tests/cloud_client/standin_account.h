#pragma once
// A stand-in tenant with one signed-in user and the client configured for it, plus readers of
// the tenant's request log.
#include "cloud/client/config.h"
#include "support/devbackend.h"
#include "support/env_var.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tobrel::testing {

struct Account {
    StandInTenant tenant;
    StandInUser user;
    cloud::CloudConfig config;
    const std::string& token() const { return user.access_token; }
};

inline Account make_account(const std::string& variant = {}) {
    auto tenant = StandIn::get().new_tenant(variant);
    auto user = tenant.create_user("owner@example.test");
    EnvVar url(cloud::SUPABASE_URL_VAR, tenant.url().c_str());
    EnvVar key(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str());
    auto config = cloud::load_cloud_config("", "");
    EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error());
    return Account{std::move(tenant), std::move(user), std::move(*config)};
}

// `n` live boards of the account, ids b00001, b00002, ...
inline void seed_boards(Account& a, int n, int first = 1) {
    a.tenant.sql(
        "insert into boards (id, user_id, name) select 'b' || lpad(g::text, 5, '0'), $1, 'Board ' || g "
        "from generate_series($2::int, $3::int) g",
        nlohmann::json::array({a.user.id, first, first + n - 1}));
}

// The logged requests whose path starts with `prefix`, oldest first.
inline std::vector<nlohmann::json> logged(StandInTenant& t, const std::string& prefix) {
    std::vector<nlohmann::json> out;
    for (const auto& e : t.requests())
        if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

// A header of a logged request (name without regard to case), or nothing.
inline std::optional<std::string> logged_header(const nlohmann::json& entry, const std::string& name) {
    for (const auto& h : entry.at("headers")) {
        std::string k = h.at(0).get<std::string>();
        for (char& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == name)
            return h.at(1).get<std::string>();
    }
    return std::nullopt;
}

inline std::vector<std::string> logged_header_names(const nlohmann::json& entry) {
    std::vector<std::string> out;
    for (const auto& h : entry.at("headers")) {
        std::string k = h.at(0).get<std::string>();
        for (char& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(k);
    }
    return out;
}

} // namespace tobrel::testing
