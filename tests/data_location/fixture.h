/*
 * Gives each test an application folder inside a temporary directory and a dispatcher over the
 * registered commands, with data-move-progress events going to a recorder. A test seeds files with
 * put or write_data, runs commands through call, ok or err, then compares the recorded events and
 * directory snapshots with what it expects. SetUp names the folder to storage before it builds the
 * dispatcher, and TearDown clears both the user and the folder again. By default spawned work runs
 * inline; a test that needs real concurrency calls make_dispatcher with another spawn function.
 */
#pragma once
// A fresh application data folder per test and the location commands through the dispatcher by
// name, as the page calls them; events are recorded as they are emitted.
#include "app/command_dispatcher.h"
#include "core/events.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrel::testing {

struct EventRecorder : EventSink {
    std::mutex mutex;
    std::vector<json::Value> events;
    std::function<void(const json::Value&)> on_event; // runs on the emitting thread
    // Events of other names and payloads that do not parse are dropped. An event is stored before
    // the hook runs, so a hook finds the current one at the back of events.
    void emit(std::string_view name, std::string payload) override {
        if (name != "data-move-progress")
            return;
        auto v = json::parse(payload);
        if (!v)
            return;
        {
            // The lock ends before on_event is called: a hook may run a command that emits again
            // on the same thread, and std::mutex is not recursive.
            std::lock_guard lock(mutex);
            events.push_back(*v);
        }
        if (on_event)
            on_event(*v);
    }
    std::vector<std::string> phases() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : events)
            out.push_back(e.find("phase")->as_string());
        return out;
    }
};

// Writes a file, creating its folders.
inline void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    write_file(p, bytes);
}

// Every entry under dir, not following links: "f:<bytes>" for files, "d" for directories,
// "l:<target>" for links.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    namespace fs = std::filesystem;
    std::error_code ec;
    // An error ends the walk without throwing, so a folder that cannot be opened yields an empty
    // map.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // Links are tested first because is_directory follows them and would record a link to a
        // folder as "d".
        if (it->is_symlink())
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "d";
        else
            out[rel] = "f:" + read_file(it->path());
    }
    return out;
}

class LocationTest : public ::testing::Test {
public:
    using Spawn = std::function<void(std::function<void()>)>;
    void SetUp() override {
        std::filesystem::create_directories(app());
        storage::set_app_data_dir(app());
        ASSERT_TRUE(storage::set_current_user(std::nullopt));
        make_dispatcher([](std::function<void()> fn) { fn(); });
    }
    void TearDown() override {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    void make_dispatcher(Spawn spawn) {
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The empty deleter lets the dispatcher share the recorder while the fixture keeps owning
        // it.
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, std::shared_ptr<EventSink>(&events, [](EventSink*) {}),
                                            app::Paths{app(), tmp / "logs"}, std::move(spawn)});
    }
    std::filesystem::path app() const { return tmp.path() / "app"; }
    app::Reply call(const std::string& name, const std::string& args = "{}") {
        return testing::call_command(*d, name, args);
    }
    std::string ok(const std::string& name, const std::string& args = "{}") {
        return testing::ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        return testing::error_text(*d, name, args);
    }
    static std::string quoted(const std::string& s) {
        std::string out;
        json::append_string(out, s);
        return out;
    }
    static std::string path_arg(const char* key, const std::filesystem::path& p) {
        return std::string("{\"") + key + "\":" + quoted(p.string()) + "}";
    }
    std::string move_args(const std::filesystem::path& target, bool move = true) {
        return "{\"newPath\":" + quoted(target.string()) + ",\"moveData\":" + (move ? "true" : "false") + "}";
    }
    // A small data area: a board list, two board files and an image.
    void write_data(const std::filesystem::path& root) {
        put(root / "local" / "boards.json",
            R"({"version":"0.5.0","boards":[{"id":"a","name":"A","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00"}]})");
        put(root / "local" / "boards" / "board-a.json", R"({"board":{"id":"a"},"elements":[]})");
        // Not JSON, and not in the board list: the move has to carry it as plain bytes.
        put(root / "local" / "boards" / "board-b.json", std::string(5000, 'b'));
        put(root / "local" / "images" / "x.webp", std::string(70000, '\x7f'));
    }

    TempDir tmp;
    EventRecorder events;
    // Declared last so that it is destroyed first, while the events and the folder it was given
    // still exist.
    std::unique_ptr<app::CommandDispatcher> d;
};

} // namespace tobrel::testing
