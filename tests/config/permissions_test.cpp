/*
 * Checks what the page may ask of the native side. A plugin command name is split into plugin and
 * command, then looked up in the grant table together with the calling window and page. Commands
 * that take a path or a URL have a scope check as well, which returns the cleaned value to use or
 * an error text. The updater's settings are checked at the end.
 */
#include "config/permissions.h"
#include "config/updater_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace tobrel;
using namespace tobrel::config;
namespace fs = std::filesystem;

namespace {
// The caller that is granted commands. The cases below change the label or the flag, one at a
// time, and each change alone is enough for a refusal.
const Caller MAIN{"main", true};
}

TEST(Permissions, TableCountsPerPlugin) {
    std::map<std::string, int> per_plugin;
    for (const auto& g : granted_commands())
        ++per_plugin[std::string(g.plugin)];
    // Spelled out so that adding or removing a grant fails here until the table is updated too.
    // The counts add up to the 110 checked below.
    const std::map<std::string, int> expected{
        {"app", 8},       {"event", 4},    {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 12},    {"webview", 4}, {"window", 29}, {"clipboard-manager", 4},
        {"dialog", 1},    {"fs", 1},       {"log", 1},     {"opener", 2},  {"process", 2},
        {"updater", 4},   {"websocket", 2}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(granted_commands().size(), 110u);
    EXPECT_EQ(find_grant("fs", "read_file")->scope, GrantScope::AppDataRead);
    EXPECT_EQ(find_grant("opener", "open_url")->scope, GrantScope::UrlSchemes);
    EXPECT_EQ(find_grant("opener", "reveal_item_in_dir")->scope, GrantScope::AppDataRead);
}

TEST(Permissions, GrantCheckByCommandWindowAndPage) {
    struct Case {
        const char* name;
        Caller caller;
        bool allowed;
    };
    // The pairs sit close together on purpose: write_text is granted while write_html of the same
    // plugin is not, so a grant covers one command and not its plugin.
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
        // Splits "plugin:window|set_always_on_top" into window and set_always_on_top; the check
        // then takes the two parts separately.
        auto name = parse_plugin_command(c.name);
        ASSERT_TRUE(name) << c.name;
        auto r = check_grant(name->plugin, name->command, c.caller);
        EXPECT_EQ(r.ok(), c.allowed) << c.name << " from " << c.caller.window_label;
        if (!r.ok()) {
            EXPECT_NE(r.error().find("not allowed"), std::string::npos);
        }
    }
    // A missing prefix, an empty plugin, an empty command or a missing bar makes the name
    // unparsable.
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
    // The link's own path is inside the data folder but its target is not, so a check on the text
    // of the path alone would let it through.
    fs::create_symlink(tmp / "outside.txt", data / "link.txt");
    const std::string d = data.string();

    auto ok = check_read_scope(data, d + "/users/x.json", nullptr);
    ASSERT_TRUE(ok.ok()) << ok.error();
    // The result is the resolved path, so the caller can open exactly what was checked.
    EXPECT_EQ(*ok, fs::canonical(data / "users" / "x.json"));
    EXPECT_TRUE(check_read_scope(data, d + "/users/../users/x.json", nullptr).ok());

    // Besides paths that lead out, this covers a relative path, an empty one and the data folder
    // itself. The home folder falls back to /root when HOME is unset.
    for (const std::string& refused :
         {d + "/../outside.txt", d + "/link.txt",
          std::string(getenv("HOME") ? getenv("HOME") : "/root") + "/.bashrc", std::string("/etc/passwd"),
          std::string("users/x.json"), std::string(""), d, d + "/../x"}) {
        auto r = check_read_scope(data, refused, nullptr);
        EXPECT_FALSE(r.ok()) << refused;
        if (!r.ok()) {
            EXPECT_EQ(r.error().rfind("forbidden path", 0), 0u) << r.error();
        }
    }
    // A missing file inside the directory is reported as missing, not as forbidden.
    auto missing = check_read_scope(data, d + "/users/none.json", nullptr);
    // ASSERT, since reading the error below makes sense only for a failed result.
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("failed to open file", 0), 0u);
}

// A file outside the data folder becomes readable through a OneTimeReads entry, and a successful
// check uses that entry up.
TEST(Permissions, HandedOverPathIsReadableOnce) {
    tobrel::testing::TempDir tmp;
    fs::create_directories(tmp / "data");
    tobrel::testing::write_file(tmp / "dropped.png", "png");
    tobrel::testing::write_file(tmp / "other.png", "png");
    OneTimeReads once;
    once.allow(tmp / "dropped.png");
    const std::string dropped = (tmp / "dropped.png").string();
    // A refused read of another file must leave the grant for dropped.png in place, as the next
    // line shows.
    EXPECT_FALSE(check_read_scope(tmp / "data", (tmp / "other.png").string(), &once).ok());
    EXPECT_TRUE(check_read_scope(tmp / "data", dropped, &once).ok());
    EXPECT_FALSE(check_read_scope(tmp / "data", dropped, &once).ok());
    // The grant follows the file, not the spelling of its path.
    once.allow(tmp / "dropped.png");
    // data/../dropped.png resolves to the file that was allowed, so it matches although it is
    // spelled differently.
    EXPECT_TRUE(check_read_scope(tmp / "data", (tmp / "data" / ".." / "dropped.png").string(), &once).ok());
}

TEST(Permissions, UrlScope) {
    // What the handler is given: the scheme in lower case, what a URL may not hold literally escaped.
    const std::vector<std::pair<std::string, std::string>> allowed = {
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"tel:+123", "tel:+123"},
        {"https://example.org/x", "https://example.org/x"},
        {"http://localhost:8/", "http://localhost:8/"},
        {"HTTPS://x", "https://x"},
        {"https://user:pw@[::1]:8080/p?q#f", "https://user:pw@[::1]:8080/p?q#f"},
        {"https://example.org/a b?q=\xC3\xBC#\"x\"", "https://example.org/a%20b?q=%C3%BC#%22x%22"},
        {"https://\xE4\xBE\x8B.jp/", "https://%E4%BE%8B.jp/"},
        {"https://x/100%", "https://x/100%25"},
        {"https://x/%41%zz", "https://x/%41%25zz"},
    };
    // Valid escapes are kept and stray percent signs are escaped: in %41%zz the first stays, while
    // the second becomes %25zz. Bytes above ASCII are escaped one by one, so the two bytes of
    // \xC3\xBC give %C3%BC.
    for (const auto& [url, address] : allowed) {
        auto r = check_url_scope(url);
        ASSERT_TRUE(r.ok()) << url << ": " << r.error();
        EXPECT_EQ(*r, address);
    }
    // The row with a NUL byte passes its length of 12, because a plain literal would end at the
    // NUL after 10 characters and test an acceptable URL instead.
    const std::vector<std::string> refused = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://x",
        " https://x",
        "https:/x",
        "data:text/html,x",
        "",
        // Control, line-separator and bidirectional characters anywhere, and bytes that are not UTF-8.
        "https://x/\n",
        "https://x/\r\nHost: y",
        "https://x/\t",
        std::string("https://x/\0y", 12),
        "https://x/\x7F",
        "https://x/\xC2\x85",
        "https://x/\xC2\x9B",
        "https://x/\xE2\x80\xA8",
        "https://x/\xE2\x80\xA9",
        "https://x/\xE2\x80\xAE",
        "https://x/\xE2\x81\xA6",
        "https://x/\xE2\x80\x8F",
        "https://x/\xFF",
        "mailto:a@b\n.c",
        "java\nscript:x",
        "\thttps://x",
        // Hosts and ports that readers could split differently, or none at all.
        "https://",
        "https:///x",
        "https://evil\\@good.org/",
        "https://a@b@c/",
        "https://x y/",
        "https://x:99999/",
        "https://x:8a/",
        "https://[::1/",
        "https://[]/",
        "https://[g::1]/",
        "https://x%zz/",
        "https://<x>/",
        "mailto:",
        "tel:",
    };
    for (const auto& bad : refused)
        EXPECT_FALSE(check_url_scope(bad).ok()) << bad;
    // The refusal shows what could split or reorder its text escaped.
    EXPECT_EQ(check_url_scope("https://x/\r\n\xE2\x80\xAE!").error(),
              "Not allowed to open url https://x/%0D%0A%E2%80%AE!");
    // Text with nothing to escape is shown unchanged.
    EXPECT_EQ(check_url_scope("ftp://x").error(), "Not allowed to open url ftp://x");
}

TEST(UpdaterSettings, EndpointIsHttpsLatestJsonWhenHostIsSet) {
    auto s = updater_settings();
    EXPECT_EQ(s.windows_install_mode, "passive");
    // The list may be empty when no host is set; the loop then checks nothing and the test still
    // passes.
    for (const auto& e : s.endpoints) {
        EXPECT_EQ(e.rfind("https://", 0), 0u);
        EXPECT_TRUE(e.ends_with("/releases/latest.json"));
    }
}
