/*
 * Gives a test a real folder tree and a dispatcher wired to it. SetUp points the process-wide
 * storage and log settings at this test's folder and TearDown clears them again, so two fixtures
 * cannot be live in one process at once. A command goes in by name through call, ok or err, and
 * what it did is then read back from disk with listed, present and read_file, or from the recorded
 * events and log lines. Work the dispatcher hands off runs inline, so its effects are on disk by
 * the time the call returns.
 */
#pragma once
// A fresh application data folder per test, the data area commands through the dispatcher by
// name as the page calls them, recorded events and log lines, and small helpers over real files.
#include "app/command_dispatcher.h"
#include "core/events.h"
#include "core/log.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrel::testing {

// The mutex lets emit be called from several threads, as in tests that run a command beside a
// claim; read events directly only once those threads are joined.
struct Recorded : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    }
};

struct LogLines : log::Output {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        return {};
    }
    bool has(std::string_view part) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

inline void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    write_file(p, bytes);
}

// Uses lstat, so a dangling symbolic link counts as present. A failed lookup of whatever kind, not
// just a missing name, reads as absent.
inline bool present(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Bad JSON is recorded as a non-fatal failure and a default Value comes back, so the caller
// carries on and must check what it looks up.
inline json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Every name under dir (not following links) that holds ".moving.".
inline std::vector<std::string> moving_leftovers(const std::filesystem::path& dir) {
    // A missing dir or an error during the walk ends the scan without throwing, so the result may
    // then be empty or partial.
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(".moving.") != std::string::npos)
            out.push_back(it->path().string());
    return out;
}

class AreasTest : public ::testing::Test {
public:
    void SetUp() override {
        std::filesystem::create_directories(app());
        storage::set_app_data_dir(app());
        ASSERT_TRUE(storage::set_current_user(std::nullopt));
        logs = std::make_shared<LogLines>();
        log::set_outputs({logs});
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The sink pointer has a no-op deleter because events is a member of the fixture, not a
        // heap object. The last argument runs each handed-over function at once on the calling
        // thread.
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, std::shared_ptr<EventSink>(&events, [](EventSink*) {}), app::Paths{app(), tmp / "logs"},
            [](std::function<void()> fn) { fn(); }});
    }
    void TearDown() override {
        log::set_outputs({});
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    std::filesystem::path app() const { return tmp.path() / "app"; }
    std::filesystem::path local() const { return app() / "local"; }
    std::filesystem::path user(const std::string& id) const { return app() / "users" / id; }
    app::Reply call(const std::string& name, const std::string& args = "{}") {
        return testing::call_command(*d, name, args);
    }
    std::string ok(const std::string& name, const std::string& args = "{}") {
        return testing::ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        return testing::error_text(*d, name, args);
    }
    // A board file naming the images as image elements (src) and thumbnails (thumbnailSrc).
    static std::string board_file(const std::string& id, const std::vector<std::string>& srcs,
                                  const std::vector<std::string>& thumbs = {}) {
        // board_file("f0", {"pic-0.png"}) gives
        // {"board":{"id":"f0"},"elements":[{"type":"image","id":"e0","src":"pic-0.png"}]}.
        // Thumbnails pair with sources by index, and nothing is escaped, so names must need no
        // JSON escaping.
        std::string out = R"({"board":{"id":")" + id + R"("},"elements":[)";
        for (std::size_t i = 0; i < srcs.size(); ++i) {
            if (i)
                out += ",";
            out += R"({"type":"image","id":"e)" + std::to_string(i) + R"(","src":")" + srcs[i] + "\"";
            if (i < thumbs.size())
                out += R"(,"thumbnailSrc":")" + thumbs[i] + "\"";
            out += "}";
        }
        return out + "]}";
    }
    // The ids listed in an area's boards.json, in order.
    std::vector<std::string> listed(const std::filesystem::path& area) {
        // An area without boards.json yields an empty list. Duplicate ids are kept, which lets
        // callers count how often a board is listed.
        std::vector<std::string> ids;
        if (!present(area / "boards.json"))
            return ids;
        auto v = parsed(read_file(area / "boards.json"));
        for (const auto& e : v.find("boards")->as_array())
            if (const auto* id = e.find("id"); id && id->is_string())
                ids.push_back(id->as_string());
        return ids;
    }

    TempDir tmp;
    // Declared before the dispatcher, which points at it without owning it, so it is destroyed
    // after the dispatcher.
    Recorded events;
    std::shared_ptr<LogLines> logs;
    std::unique_ptr<app::CommandDispatcher> d;
};

} // namespace tobrel::testing
