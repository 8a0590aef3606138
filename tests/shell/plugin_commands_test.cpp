#include "core/log.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/log.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/reply.h"
#include "shell/plugins/window.h"
#include "shell/plugins/drag_drop.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace tobrel;
using namespace tobrel::shell::plugins;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

app::Request call(const std::string& name, const json& args) { return {name, args.dump(), true, {}}; }

std::string error_text(const app::Reply& r) { return json::parse(r.body).get<std::string>(); }

struct Recorder : EventSink {
    std::vector<std::pair<std::string, json>> events;
    void emit(std::string_view event, std::string payload) override {
        events.emplace_back(std::string(event), json::parse(payload));
    }
};

struct Lines : log::Output {
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        lines.emplace_back(line);
        return {};
    }
};

} // namespace

TEST(FsReadFile, DataDirectoryFilesAndHandedOverFilesOnly) {
    tobrel::testing::TempDir tmp;
    const fs::path data = tmp / "com.tobrel.desktop";
    fs::create_directories(data);
    tobrel::testing::write_file(data / "board.json", std::string("{\"a\":1}\0bin", 11));
    tobrel::testing::write_file(tmp / "x", "outside");
    tobrel::testing::write_file(tmp / "dropped.png", "PNG bytes");
    config::OneTimeReads once;

    auto ok = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", (data / "board.json").string()}, {"options", json::object()}}));
    ASSERT_TRUE(ok.ok) << ok.body;
    EXPECT_FALSE(ok.body_is_json);
    EXPECT_EQ(ok.body, std::string("{\"a\":1}\0bin", 11));

    for (const std::string& refused : {(data / ".." / "x").string(), std::string(getenv("HOME")) + "/.bashrc",
                                       (tmp / "dropped.png").string()}) {
        auto r = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", refused}}));
        EXPECT_FALSE(r.ok) << refused;
        EXPECT_EQ(error_text(r).rfind("forbidden path", 0), 0u) << error_text(r);
    }
    auto bad = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", 7}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(error_text(bad).find("invalid args `path`"), std::string::npos);

    // A dropped file: readable once, with the drop reaching the page first.
    Recorder page;
    DragDropTracker drag(page, once);
    drag.enter({(tmp / "dropped.png").string()}, 10, 20);
    drag.over(11, 21);
    drag.drop({(tmp / "dropped.png").string()}, 12, 22);
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[2].first, "drag-drop");
    EXPECT_EQ(page.events[2].second["paths"][0], (tmp / "dropped.png").string());
    EXPECT_EQ(page.events[2].second["position"], json({{"x", 12.0}, {"y", 22.0}}));
    auto first = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", (tmp / "dropped.png").string()}}));
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body, "PNG bytes");
    EXPECT_FALSE(fs_read_file(data, once, call("plugin:fs|read_file", {{"path", (tmp / "dropped.png").string()}})).ok);
}

TEST(DragDrop, EventSequenceAndLeave) {
    tobrel::testing::TempDir tmp;
    config::OneTimeReads once;
    Recorder page;
    DragDropTracker drag(page, once);
    drag.over(1, 1); // nothing before an enter
    drag.enter({"/a b/c.png"}, 5, 6);
    drag.over(7, 8);
    drag.leave();
    drag.leave();
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].first, "drag-enter");
    EXPECT_EQ(page.events[0].second, json({{"paths", {"/a b/c.png"}}, {"position", {{"x", 5.0}, {"y", 6.0}}}}));
    EXPECT_EQ(page.events[1].second, json({{"position", {{"x", 7.0}, {"y", 8.0}}}}));
    EXPECT_EQ(page.events[2].first, "drag-leave");
    EXPECT_TRUE(page.events[2].second.is_null());

    EXPECT_EQ(paths_from_uri_list("file:///tmp/a%20b.png\r\n# note\r\nhttps://x.org/y.png\r\nfile:///tmp/c.png\r\n"),
              (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.png"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(LogPlugin, PageRecordsLandUnderWebviewTargetOneLineEach) {
    auto lines = std::make_shared<Lines>();
    log::set_outputs({lines});
    EXPECT_TRUE(log_log(call("plugin:log|log", {{"level", 5}, {"message", "[Boards] Failed\nto save"}, {"location", "x.ts:1"}})).ok);
    EXPECT_TRUE(log_log(call("plugin:log|log", {{"level", 4}, {"message", "careful"}})).ok);
    EXPECT_FALSE(log_log(call("plugin:log|log", {{"level", 9}, {"message", "x"}})).ok);
    EXPECT_FALSE(log_log(call("plugin:log|log", {{"level", 4}})).ok);
    log::set_outputs({log::stdout_output()});
    ASSERT_EQ(lines->lines.size(), 2u);
    EXPECT_TRUE(lines->lines[0].ends_with("[ERROR][webview:x.ts:1] [Boards] Failed to save")) << lines->lines[0];
    EXPECT_TRUE(lines->lines[1].ends_with("[WARN][webview] careful")) << lines->lines[1];
}

TEST(Opener, AllowedSchemesReachTheDesktopHandlerOthersAreRefused) {
    // A desktop handler of our own for the allowed schemes, found through the XDG directories.
    tobrel::testing::TempDir tmp;
    fs::create_directories(tmp / "data" / "applications");
    fs::create_directories(tmp / "config");
    const fs::path opened = tmp / "opened.txt";
    std::ofstream(tmp / "data" / "applications" / "tobrel-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=sh -c 'echo \"$1\" >> " << opened.string()
        << "' sh %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n";
    std::ofstream(tmp / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tobrel-test-opener.desktop\n"
           "x-scheme-handler/mailto=tobrel-test-opener.desktop\nx-scheme-handler/file=tobrel-test-opener.desktop\n";
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (tmp / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);

    for (const char* url : {"mailto:someone@example.org", "https://example.org/help"}) {
        auto r = opener_open_url(call("plugin:opener|open_url", {{"url", url}}));
        EXPECT_TRUE(r.ok) << url << ": " << r.body;
    }
    auto refused = opener_open_url(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(error_text(refused), "Not allowed to open url file:///etc/passwd");

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (std::chrono::steady_clock::now() < end) {
        got = fs::exists(opened) ? tobrel::testing::read_file(opened) : "";
        if (got.find("mailto:") != std::string::npos && got.find("https://") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(got.find("mailto:someone@example.org"), std::string::npos) << got;
    EXPECT_NE(got.find("https://example.org/help"), std::string::npos) << got;
    EXPECT_EQ(got.find("/etc/passwd"), std::string::npos);
}

TEST(Window, AlwaysOnTopValue) {
    EXPECT_EQ(always_on_top_value(call("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}})).value(), true);
    EXPECT_FALSE(always_on_top_value(call("plugin:window|set_always_on_top", {{"value", "yes"}})).ok());
}

namespace {

class CountingPlugin final : public tobrel::shell::Plugin {
public:
    int calls = 0;
    void invoke(tobrel::shell::AppHandle&, tobrel::shell::PluginRequest, tobrel::app::ReplyFn reply) override {
        ++calls;
        reply({true, "null", true});
    }
};

} // namespace

TEST(PluginRegistry, ArgumentsPassTheJsonEngineLimitsBeforeThePluginSeesThem) {
    using namespace tobrel::shell;
    PluginRegistry registry;
    auto plugin = std::make_shared<CountingPlugin>();
    registry.add("log", plugin);
    registry.add("big", plugin, 8u << 20);
    registry.set_permission_check([](const PluginRequest&) { return std::nullopt; });
    EXPECT_EQ(registry.max_body("log"), DEFAULT_PLUGIN_MAX_BODY);
    EXPECT_EQ(registry.max_body("big"), 8u << 20);
    EXPECT_EQ(registry.max_body("nosuch"), DEFAULT_PLUGIN_MAX_BODY);

    struct Case {
        std::string body;
        std::string refusal; // empty: the plugin runs
    };
    const std::vector<Case> cases = {
        {R"({"level":3,"message":"x"})", ""},
        {"", ""},
        {std::string(128, '[') + std::string(128, ']'), ""},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
        {std::string(5'000'000, '[') + std::string(5'000'000, ']'), "recursion limit exceeded"},
        {"{\"a\":", "EOF"},
    };
    // The counting plugin never looks at the application, so no window is made here.
    alignas(AppHandle) static unsigned char no_app_storage[sizeof(void*) * 4] = {};
    AppHandle* no_app = reinterpret_cast<AppHandle*>(no_app_storage);
    for (const auto& c : cases) {
        const int before = plugin->calls;
        tobrel::app::Reply got;
        PluginRequest r{"log", "log", "main", true, tobrel::app::Request{"plugin:log|log", c.body, true, {}}};
        registry.route(*no_app, std::move(r), [&](tobrel::app::Reply reply) { got = std::move(reply); });
        if (c.refusal.empty()) {
            EXPECT_TRUE(got.ok) << got.body;
            EXPECT_EQ(plugin->calls, before + 1);
        } else {
            EXPECT_FALSE(got.ok);
            EXPECT_EQ(got.body.rfind("\"invalid args for command plugin:log|log: ", 0), 0u) << got.body.substr(0, 200);
            EXPECT_NE(got.body.find(c.refusal), std::string::npos) << got.body.substr(0, 200);
            EXPECT_EQ(plugin->calls, before);
        }
    }
}
