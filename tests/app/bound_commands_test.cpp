// The bodies the modules have bound so far, through the real binding list.
#include "app/cloud_config.h"
#include "app/command_dispatcher.h"

#include "support/env_var.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace tobrel;
using namespace tobrel::app;
using tobrel::testing::EnvVar;

namespace {

std::shared_ptr<Commands> registered() {
    auto c = std::make_shared<Commands>();
    bind_registered(*c);
    return c;
}

Reply call_now(CommandDispatcher& d, std::string name, std::string body) {
    Reply out;
    int answers = 0;
    d.dispatch(Request{std::move(name), std::move(body), true, {}}, [&](Reply r) {
        ++answers;
        out = std::move(r);
    });
    EXPECT_EQ(answers, 1);
    return out;
}

} // namespace

TEST(BoundCommands, ListAndMissingKeyRule) {
    std::shared_ptr<Commands> commands;
    ASSERT_NO_THROW(commands = registered()) << "a binding does not match the command table";
    std::string bound, unbound;
    std::size_t n = 0;
    for (const CommandSpec& c : command_table()) {
        (commands->find(c) ? bound : unbound) += " " + std::string(c.name);
        n += commands->find(c) != nullptr;
    }
    std::cout << "bound " << n << " of " << command_table().size() << ":" << bound
              << "\nnot bound yet:" << unbound << "\n";
    EXPECT_TRUE(commands->is_bound("check_cloud_config"));
    // The window commands bind like every other module's, so the list above sees them.
    EXPECT_TRUE(commands->is_bound("get_window_pin_support"));
    EXPECT_TRUE(commands->is_bound("set_back_button_active"));

    // Each body is bound from its owner's src/app/bind_<owner>.cpp, so a command's body is one
    // hop from its name; the owners of bodies still to come are modules of that form too.
    const std::vector<std::string> modules = registered_modules();
    EXPECT_EQ(command_table().size(), 110u);
    for (const CommandSpec& c : command_table()) {
        EXPECT_FALSE(c.owner.empty()) << c.name;
        for (char ch : c.owner)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name << " owner " << c.owner;
        if (commands->find(c))
            EXPECT_EQ(commands->bound_by(c), c.owner)
                << c.name << " is bound outside bind_" << c.owner << ".cpp";
    }

    // Every bound command whose first argument is required refuses an empty object with the
    // missing-key text before its body runs (so no body does any work here).
    tobrel::testing::TempDir tmp;
    CommandDispatcher d{CommandDispatcher::Options{commands, nullptr, Paths{tmp / "data", tmp / "logs"},
                                                   [](std::function<void()> fn) { fn(); }}};
    for (const CommandSpec& c : command_table()) {
        if (!commands->find(c) || c.arg_count == 0 || c.takes_whole_request() || c.args()[0].optional)
            continue;
        const std::string key(c.args()[0].key), name(c.name);
        const Reply r = call_now(d, name, "{}");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.body, detail::json_string("invalid args `" + key + "` for command `" + name +
                                              "`: command " + name + " missing required key " + key));
    }
}

TEST(BoundCommands, CheckCloudConfig) {
    auto commands = registered();
    CommandDispatcher d{
        CommandDispatcher::Options{commands, nullptr, {}, [](std::function<void()>) { FAIL(); }}};
    {
        EnvVar url(SUPABASE_URL_VAR, "  https://backend.example.test \t");
        EnvVar key(SUPABASE_ANON_KEY_VAR, "publishable");
        const Reply r = call_now(d, "check_cloud_config", "\x01 not json");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.body, R"({"isConfigured":true,"message":"Cloud sync is configured and ready"})");
        EXPECT_EQ(env_or_default(SUPABASE_URL_VAR, "d"), "https://backend.example.test");
    }
    {
        // A plain build has empty built-in settings: unset, blank and non-UTF-8 values count as missing.
        EnvVar url(SUPABASE_URL_VAR, " \xe3\x80\x80\n");
        EnvVar key(SUPABASE_ANON_KEY_VAR, "\xff\xfe");
        const CloudConfigStatus s = check_cloud_config("", "");
        EXPECT_FALSE(s.is_configured);
        EXPECT_EQ(s.message, "Cloud sync is not configured. Set environment variables to enable.");
        EXPECT_EQ(s.missing_config,
                  (std::vector<std::string>{"TOBREL_SUPABASE_URL environment variable not set",
                                            "TOBREL_SUPABASE_ANON_KEY environment variable not set"}));
        // Built-in defaults that a build sets fill in for the blank variables.
        EXPECT_TRUE(check_cloud_config("https://built.in", "key").is_configured);
        EXPECT_EQ(env_or_default(SUPABASE_URL_VAR, "fallback"), "fallback");
    }
    {
        EnvVar url(SUPABASE_URL_VAR, nullptr);
        EnvVar key(SUPABASE_ANON_KEY_VAR, "k");
        std::string out;
        json::Writer w(out);
        ReplyWriter<CloudConfigStatus>::write(w, check_cloud_config("", ""));
        EXPECT_EQ(
            out,
            R"({"isConfigured":false,"message":"Cloud sync is not configured. Set environment variables )"
            R"(to enable.","missingConfig":["TOBREL_SUPABASE_URL environment variable not set"]})");
    }
}

// The page's realtime client learns the backend's address and publishable key from here; an
// incomplete configuration or an address the back end would not use answers both empty.
TEST(BoundCommands, GetBackendSettings) {
    auto commands = registered();
    CommandDispatcher d{
        CommandDispatcher::Options{commands, nullptr, {}, [](std::function<void()>) { FAIL(); }}};
    {
        EnvVar url(SUPABASE_URL_VAR, " http://127.0.0.1:54321// ");
        EnvVar key(SUPABASE_ANON_KEY_VAR, "sb_publishable_x");
        const Reply r = call_now(d, "get_backend_settings", "{}");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.body, R"({"baseUrl":"http://127.0.0.1:54321","anonKey":"sb_publishable_x"})");
    }
    struct Case {
        const char* url;
        const char* key;
        const char* url_default;
        const char* key_default;
        const char* base_url; // expected; the key is expected whenever this is not empty
    };
    const Case cases[] = {
        {"https://backend.example.test", "k", "", "", "https://backend.example.test"},
        {nullptr, nullptr, "https://built.in/", "k", "https://built.in"},
        {"https://backend.example.test", " ", "", "", ""}, // no key
        {nullptr, "k", "", "", ""},                        // no address
        {"http://backend.example.test", "k", "", "", ""},  // plain http off this machine
        {"ftp://127.0.0.1", "k", "", "", ""},
        {"not a url", "k", "", "", ""},
    };
    for (const Case& c : cases) {
        EnvVar url(SUPABASE_URL_VAR, c.url);
        EnvVar key(SUPABASE_ANON_KEY_VAR, c.key);
        const PublicBackendSettings s = public_backend_settings(c.url_default, c.key_default);
        EXPECT_EQ(s.base_url, c.base_url) << (c.url ? c.url : "(unset)");
        EXPECT_EQ(s.anon_key, *c.base_url ? "k" : "") << (c.url ? c.url : "(unset)");
    }
}
