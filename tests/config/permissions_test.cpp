#include "config/permissions.h"
#include "config/updater_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

using namespace tobrel;
using namespace tobrel::config;
namespace fs = std::filesystem;

namespace {
const Caller MAIN{"main", true};
}

TEST(Permissions, TableCountsPerPlugin) {
    std::map<std::string, int> per_plugin;
    for (const auto& g : granted_commands()) ++per_plugin[std::string(g.plugin)];
    const std::map<std::string, int> expected{
        {"app", 8},      {"event", 4},    {"image", 5},   {"menu", 22},  {"path", 8},
        {"resources", 1}, {"tray", 12},    {"webview", 4}, {"window", 29}, {"clipboard-manager", 3},
        {"dialog", 1},   {"fs", 1},       {"log", 1},     {"opener", 2}, {"process", 2},
        {"updater", 4},  {"websocket", 2}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(granted_commands().size(), 109u);
    EXPECT_EQ(find_grant("fs", "read_file")->scope, GrantScope::AppDataRead);
    EXPECT_EQ(find_grant("opener", "open_url")->scope, GrantScope::UrlSchemes);
}

TEST(Permissions, GrantCheckByCommandWindowAndPage) {
    struct Case {
        const char* name;
        Caller caller;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|set_always_on_top", MAIN, true},
        {"plugin:clipboard-manager|write_text", MAIN, true},
        {"plugin:clipboard-manager|write_html", MAIN, false},
        {"plugin:clipboard-manager|clear", MAIN, false},
        {"plugin:window|set_size", MAIN, false},
        {"plugin:dialog|save", MAIN, false},
        {"plugin:fs|write_file", MAIN, false},
        {"plugin:nosuch|thing", MAIN, false},
        {"plugin:window|set_always_on_top", {"other", true}, false},
        {"plugin:window|set_always_on_top", {"main", false}, false},
    };
    for (const auto& c : cases) {
        auto name = parse_plugin_command(c.name);
        ASSERT_TRUE(name) << c.name;
        auto r = check_grant(name->plugin, name->command, c.caller);
        EXPECT_EQ(r.ok(), c.allowed) << c.name << " from " << c.caller.window_label;
        if (!r.ok()) {
            EXPECT_NE(r.error().find("not allowed"), std::string::npos);
        }
    }
    for (const char* bad : {"save_board", "plugin:", "plugin:fs|", "plugin:|read_file", "plugin:fs"}) {
        EXPECT_FALSE(parse_plugin_command(bad)) << bad;
    }
}

TEST(Permissions, ReadScopeStaysInsideDataDirectory) {
    tobrel::testing::TempDir tmp;
    const fs::path data = tmp / "com.tobrel.desktop";
    fs::create_directories(data / "users");
    tobrel::testing::write_file(data / "users" / "x.json", "{}");
    tobrel::testing::write_file(tmp / "outside.txt", "secret");
    fs::create_symlink(tmp / "outside.txt", data / "link.txt");
    const std::string d = data.string();

    auto ok = check_read_scope(data, d + "/users/x.json", nullptr);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, fs::canonical(data / "users" / "x.json"));
    EXPECT_TRUE(check_read_scope(data, d + "/users/../users/x.json", nullptr).ok());

    for (const std::string& refused :
         {d + "/../outside.txt", d + "/link.txt", std::string(getenv("HOME") ? getenv("HOME") : "/root") + "/.bashrc",
          std::string("/etc/passwd"), std::string("users/x.json"), std::string(""), d, d + "/../x"}) {
        auto r = check_read_scope(data, refused, nullptr);
        EXPECT_FALSE(r.ok()) << refused;
        if (!r.ok()) {
            EXPECT_EQ(r.error().rfind("forbidden path", 0), 0u) << r.error();
        }
    }
    // A missing file inside the directory is reported as missing, not as forbidden.
    auto missing = check_read_scope(data, d + "/users/none.json", nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("failed to open file", 0), 0u);
}

TEST(Permissions, HandedOverPathIsReadableOnce) {
    tobrel::testing::TempDir tmp;
    fs::create_directories(tmp / "data");
    tobrel::testing::write_file(tmp / "dropped.png", "png");
    tobrel::testing::write_file(tmp / "other.png", "png");
    OneTimeReads once;
    once.allow(tmp / "dropped.png");
    const std::string dropped = (tmp / "dropped.png").string();
    EXPECT_FALSE(check_read_scope(tmp / "data", (tmp / "other.png").string(), &once).ok());
    EXPECT_TRUE(check_read_scope(tmp / "data", dropped, &once).ok());
    EXPECT_FALSE(check_read_scope(tmp / "data", dropped, &once).ok());
    // The grant follows the file, not the spelling of its path.
    once.allow(tmp / "dropped.png");
    EXPECT_TRUE(check_read_scope(tmp / "data", (tmp / "data" / ".." / "dropped.png").string(), &once).ok());
}

TEST(Permissions, UrlScope) {
    for (const char* ok : {"mailto:a@b.c", "tel:+123", "https://example.org/x", "http://localhost:8/", "HTTPS://x"}) {
        EXPECT_TRUE(check_url_scope(ok).ok()) << ok;
    }
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", " https://x", "https:/x",
                            "data:text/html,x", ""}) {
        EXPECT_FALSE(check_url_scope(bad).ok()) << bad;
    }
}

TEST(UpdaterSettings, EndpointIsHttpsLatestJsonWhenHostIsSet) {
    auto s = updater_settings();
    EXPECT_EQ(s.windows_install_mode, "passive");
    for (const auto& e : s.endpoints) {
        EXPECT_EQ(e.rfind("https://", 0), 0u);
        EXPECT_TRUE(e.ends_with("/releases/latest.json"));
    }
}
