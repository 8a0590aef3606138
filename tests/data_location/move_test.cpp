// change_data_location and cancel_data_move through the dispatcher by name: events, the copy,
// refusals, cancelling, and store writes that arrive while a move runs.
#include "core/runtime.h"
#include "data_location/data_location.h"
#include "fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fs = std::filesystem;
namespace dl = tobrel::data_location;
namespace json = tobrel::json;
using tobrel::testing::put;
using tobrel::testing::read_file;
using tobrel::testing::snapshot;

namespace {

using Snapshot = std::map<std::string, std::string>;

// A source with data and device files, and a target with entries of its own. Those entries all
// begin with "old" and the copied ones with "local"; the helpers below tell them apart by that
// prefix, so new test files must keep to it.
struct Move : tobrel::testing::LocationTest {
    fs::path target() const { return tmp / "target"; }
    void SetUp() override {
        LocationTest::SetUp();
        write_data(app());
        // Device files and logs of the application data directory stay behind.
        put(app() / "window-state.json", "{}");
        put(app() / "logs" / "tobrel.log", "log line\n");
        put(target() / "old.txt", "the user's file");
        put(target() / "old-dir" / "keep", "kept");
    }
    // The data of the source as the copy must reproduce it.
    Snapshot source_data() const {
        Snapshot out;
        // Keys are paths relative to app(), so a prefix test takes in a whole subtree and leaves
        // out logs and window-state.json.
        for (auto& [k, v] : snapshot(app()))
            if (k.rfind("local", 0) == 0 || k.rfind("big", 0) == 0)
                out[k] = v;
        return out;
    }
    Snapshot target_without_old() const {
        Snapshot out = snapshot(target());
        // erase returns the following iterator, so the loop steps on by itself when nothing is
        // erased.
        for (auto it = out.begin(); it != out.end();)
            it = it->first.rfind("old", 0) == 0 ? out.erase(it) : std::next(it);
        return out;
    }
    Snapshot old_target() const {
        // Written in snapshot's notation, so whole maps can be compared and an additional or
        // missing entry shows up as well.
        return {{"old.txt", "f:the user's file"}, {"old-dir", "d"}, {"old-dir/keep", "f:kept"}};
    }
    std::string config_text() const {
        // A missing file gets a text of its own, so comparing before and after also notices that
        // config.json was created.
        return fs::exists(app() / "config.json") ? read_file(app() / "config.json") : "<none>";
    }
    // Enough data that the copy takes several progress intervals.
    void add_bulk(int files, std::size_t bytes) {
        // The fill byte runs from a to z and starts over, so file 26 holds the same byte as file
        // 0.
        for (int i = 0; i < files; ++i)
            put(app() / "local" / "images" / ("bulk-" + std::to_string(i) + ".webp"),
                std::string(bytes, char('a' + i % 26)));
    }
};

TEST_F(Move, EventsCopyAndConfig) {
    // 40 files of 2 MiB make 80 MiB; the 800 small boards add many separate files to the copy.
    add_bulk(40, 2 << 20);
    for (int i = 0; i < 800; ++i)
        put(app() / "local" / "boards" / ("board-n" + std::to_string(i) + ".json"), "{}");
    const Snapshot before = snapshot(app());
    // Taken before the move, which writes further files into this folder.
    const auto total = static_cast<std::int64_t>(dl::dir_size(app()));
    std::vector<std::chrono::steady_clock::time_point> copying_at;
    events.on_event = [&](const json::Value& e) {
        if (e.find("phase")->as_string() != "copying")
            return;
        copying_at.push_back(std::chrono::steady_clock::now());
        // The kernel copies this data within one progress interval on a quiet machine. The first
        // event holds the copy past the interval, so a second one is due; each later one holds it
        // for less than an interval, so events sent more often than the interval would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(copying_at.size() == 1 ? 110 : 60));
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ok("change_data_location", move_args(target())), "null");
    // Covers the whole call, so it is an upper bound for the time between any two events.
    const auto took = std::chrono::steady_clock::now() - started;

    auto phases = events.phases();
    // The least possible is preparing, one copying, verifying, cleanup and complete.
    ASSERT_GE(phases.size(), 5u);
    EXPECT_EQ(phases.front(), "preparing");
    const std::vector<std::string> tail(phases.end() - 3, phases.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"verifying", "cleanup", "complete"}));
    // Stops before the last three entries: with six events it looks at indexes 1 and 2. Adding to
    // i, not subtracting from the size, avoids unsigned wraparound.
    for (std::size_t i = 1; i + 3 < phases.size(); ++i)
        EXPECT_EQ(phases[i], "copying");
    ASSERT_GE(copying_at.size(), 2u);
    // Arrival times lag the mover's clock by a little, and on a loaded machine one late arrival
    // shortens the next gap: the median gap carries the interval, and the count bounds all gaps
    // together (every event was sent within the call).
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (std::size_t i = 1; i < copying_at.size(); ++i)
        gaps.push_back(copying_at[i] - copying_at[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // With one gap the index is 0, with two it is 1, the longer of them. The 3 ms below the
    // interval of 100 ms allow for the lag in arrival.
    EXPECT_GE(gaps[gaps.size() / 2], std::chrono::milliseconds(97));
    // Five gaps, for instance, need a call of at least 500 ms. Events sent closer together would
    // push the left side above the time the call took.
    EXPECT_LE(std::chrono::milliseconds(100) * static_cast<int>(gaps.size()), took);

    const auto& ev = events.events;
    EXPECT_EQ(
        dl::serialize_progress({"preparing", 0, std::nullopt, 0, 0, std::nullopt}),
        R"({"phase":"preparing","progress":0,"currentFile":null,"totalBytes":0,"transferredBytes":0,"error":null})");
    // Index 0 is the preparing event, so this is the first one of the copy.
    const auto& first = ev[1];
    EXPECT_TRUE(first.find("currentFile")->is_string());
    EXPECT_EQ(first.find("totalBytes")->as_int(), total);
    EXPECT_LE(first.find("transferredBytes")->as_int(), total);
    std::int64_t last = 0;
    // The transferred count may stand still between events but must not fall. The percentage is
    // cut off, not rounded: 2 of 3 bytes give 66.
    for (std::size_t i = 1; i + 3 < ev.size(); ++i) {
        const auto done = ev[i].find("transferredBytes")->as_int();
        EXPECT_GE(done, last);
        EXPECT_EQ(ev[i].find("progress")->as_int(), done * 100 / total);
        last = done;
    }
    const std::pair<const char*, int> ends[] = {{"verifying", 95}, {"cleanup", 98}, {"complete", 100}};
    for (std::size_t i = 0; i < 3; ++i) {
        // Maps i from 0 to 2 onto the last three events.
        const auto& e = ev[ev.size() - 3 + i];
        EXPECT_EQ(e.find("progress")->as_int(), ends[i].second);
        EXPECT_EQ(e.find("totalBytes")->as_int(), total);
        EXPECT_EQ(e.find("transferredBytes")->as_int(), total);
        EXPECT_TRUE(e.find("currentFile")->is_null());
        EXPECT_TRUE(e.find("error")->is_null());
    }

    // Byte-identical copy of the data, the target's own entries untouched, the source unchanged
    // apart from the device files the move rewrote.
    EXPECT_EQ(target_without_old(), source_data());
    // A name missing in the target yields an empty string here, which differs from each expected
    // value.
    for (auto& [k, v] : old_target())
        EXPECT_EQ(snapshot(target())[k], v);
    Snapshot after = snapshot(app());
    // These three files may appear through the move; erasing a key that is absent does nothing.
    // The rest must be as it was, device files included.
    after.erase("config.json");
    after.erase("replaced_data.json");
    after.erase(".instance.lock");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
    EXPECT_FALSE(fs::exists(app() / "migration_entries.json"));
    EXPECT_NE(config_text().find("\"dataDirectory\": " + quoted(target().string())), std::string::npos);
    // A finished move no longer counts as running, so there is nothing to cancel.
    EXPECT_EQ(err("cancel_data_move"), "No data move operation in progress");

    // Every later store operation resolves inside the new directory.
    auto created = call("create_board", R"({"name":"after"})");
    EXPECT_TRUE(created.ok) << created.body;
    EXPECT_NE(read_file(target() / "local" / "boards.json").find("after"), std::string::npos);
    // substr(2) drops the "f:" that snapshot puts before the bytes of a file. The new board must
    // not show up in the old list.
    EXPECT_EQ(read_file(app() / "local" / "boards.json"), before.at("local/boards.json").substr(2));
}

TEST_F(Move, WithoutMovingData) {
    const Snapshot before = snapshot(app());
    // With moveData false the location changes without a copy, so neither a copying nor a
    // verifying event is expected.
    EXPECT_EQ(ok("change_data_location", move_args(target(), false)), "null");
    EXPECT_EQ(events.phases(), (std::vector<std::string>{"preparing", "cleanup", "complete"}));
    // Measured after the call, when config.json has been written into the folder; its size is
    // taken off to get the total from before.
    const auto total =
        static_cast<std::int64_t>(dl::dir_size(app()) - (fs::file_size(app() / "config.json")));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(events.events[i].find("totalBytes")->as_int(), total);
        EXPECT_EQ(events.events[i].find("transferredBytes")->as_int(), total);
    }
    EXPECT_EQ(snapshot(target()), old_target());
    // No copy was made, so there is no record of a folder that a move left behind.
    EXPECT_FALSE(fs::exists(app() / "replaced_data.json"));
    EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
}

TEST_F(Move, RefusedTargets) {
    // The refusals have to look at where a link leads, not at its own path, which lies outside the
    // source.
    fs::create_symlink(app(), tmp / "link-to-source");
    fs::create_symlink("/usr/share", tmp / "link-to-system");
    fs::create_directories(tmp / "holds-local");
    put(tmp / "victim", "victim");
    // The name "local" is taken here by a link to a file. That is enough for a refusal, and the
    // comparison at the end shows that victim was not written.
    fs::create_symlink(tmp / "victim", tmp / "holds-local" / "local");
    const std::string inside =
        "The new location cannot be the current data location, lie inside it or contain it";
    struct Case {
        fs::path target;
        std::string error;
    };
    const Case cases[] = {
        {app(), inside},
        {app() / "local", inside},
        {tmp.path(), inside},
        {tmp / "link-to-source", inside},
        {tmp / "link-to-system", "Cannot use system directory: /usr"},
        {tmp / "holds-local",
         "The new location already holds \"local\", which the move would create. Choose another folder."},
        {tmp / "missing", "Path does not exist"},
    };
    // Covers the whole temporary folder, so traces in the source, in a target or beside them are
    // noticed.
    const Snapshot before = snapshot(tmp.path());
    for (const auto& c : cases) {
        // Without clearing, the events of the previous case would stand first and index 1 would
        // not be this case's error.
        events.events.clear();
        EXPECT_EQ(err("change_data_location", move_args(c.target)), c.error) << c.target;
        ASSERT_EQ(events.phases(), (std::vector<std::string>{"preparing", "error"})) << c.target;
        EXPECT_EQ(events.events[1].find("error")->as_string(), c.error);
        EXPECT_EQ(events.events[1].find("totalBytes")->as_int(), 0);
    }
    Snapshot after = snapshot(tmp.path());
    // The lock file is the one trace a refused move may leave.
    after.erase("app/.instance.lock");
    EXPECT_EQ(after, before);
}

TEST_F(Move, SecondMoveRefusedAtOnceAndCancelMidCopy) {
    add_bulk(8, 1 << 20);
    const std::string config_before = config_text();
    bool acted = false;
    std::string second, cancel;
    std::size_t events_before = 0, events_after = 0;
    // Work runs inline, so these calls are made from within the first move's own event, while it
    // is certain to be in its copy.
    events.on_event = [&](const json::Value& e) {
        if (acted || e.find("phase")->as_string() != "copying")
            return;
        // Set first, since the commands called below could emit events that enter this hook again.
        acted = true;
        // The count is taken around the second call to show that its refusal emits no event into
        // the first move's sequence.
        events_before = events.events.size();
        second = err("change_data_location", move_args(tmp / "elsewhere"));
        events_after = events.events.size();
        cancel = ok("cancel_data_move");
    };
    // Exists before the move starts, so the second call cannot fail merely because its folder is
    // missing.
    fs::create_directories(tmp / "elsewhere");
    EXPECT_EQ(err("change_data_location", move_args(target())), "Operation cancelled");
    EXPECT_EQ(second, "A data move is already in progress");
    EXPECT_EQ(events_after, events_before);
    EXPECT_EQ(cancel, "null");
    const auto& last = events.events.back();
    EXPECT_EQ(last.find("phase")->as_string(), "cancelled");
    EXPECT_EQ(last.find("error")->as_string(), "Operation cancelled");
    // Cancelling removes what had been copied and keeps the target's earlier entries.
    EXPECT_EQ(snapshot(target()), old_target());
    EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
    EXPECT_FALSE(fs::exists(app() / "migration_entries.json"));
    EXPECT_EQ(config_text(), config_before);
    EXPECT_EQ(err("cancel_data_move"), "No data move operation in progress");
}

TEST_F(Move, SourceLinkCycleAndPlantedLinks) {
    // A link back to an ancestor is entered once; the move ends and verifies.
    fs::create_directory_symlink(app() / "local", app() / "local" / "images" / "loop");
    EXPECT_EQ(ok("change_data_location", move_args(target())), "null");
    // The link leads to a folder already being walked and adds nothing to the copy.
    EXPECT_FALSE(fs::exists(target() / "local" / "images" / "loop"));
    EXPECT_EQ(read_file(target() / "local" / "images" / "x.webp"), std::string(70000, '\x7f'));
}

TEST_F(Move, LinkPlantedAtACopiedNameMidCopy) {
    add_bulk(6, 1 << 20);
    put(tmp / "victim", "victim");
    bool planted = false;
    events.on_event = [&](const json::Value& e) {
        if (planted || e.find("phase")->as_string() != "copying")
            return;
        planted = true;
        // Every name the copy has yet to create, where its folder already exists.
        for (auto& [rel, kind] : source_data()) {
            const fs::path p = target() / rel;
            std::error_code ec;
            // symlink_status looks at the link itself, so a name taken by a broken link counts as
            // taken. Names whose parent folder is not there yet are passed over, because a link
            // cannot be made in them.
            if (!fs::exists(fs::symlink_status(p)) && fs::is_directory(p.parent_path()))
                fs::create_symlink(tmp / "victim", p, ec);
        }
    };
    const std::string text = err("change_data_location", move_args(target()));
    EXPECT_TRUE(planted);
    // The copy must create each file as new. Opening an existing name for writing would follow the
    // link and overwrite victim.
    EXPECT_NE(text.find("File exists (os error 17)"), std::string::npos) << text;
    EXPECT_EQ(events.events.back().find("phase")->as_string(), "error");
    EXPECT_EQ(read_file(tmp / "victim"), "victim");
    // The planted links sit at names belonging to the copy, and the undo has removed them as well.
    EXPECT_EQ(snapshot(target()), old_target());
}

TEST_F(Move, SourceChangedBeforeTheVerificationIsNotMoved) {
    // Each case rewrites one source file once the copy is done and verification begins: the same
    // size with other bytes (a critical file, then an image, compared only by content), or
    // another size (the tree comparison).
    struct Case {
        std::string rel;
        std::string bytes;
        std::string error;
        // Whether migration_state.json is still there after the failure.
        bool state_kept;
    };
    // The first case keeps the length and replaces each byte by a space. The second has 69999 + 1
    // = 70000 bytes and differs in the last one, so a comparison that stops early or looks at
    // sizes would miss it. The third is one byte longer than the 5000 of the original.
    const Case cases[] = {
        {"local/boards.json", std::string(read_file(app() / "local" / "boards.json").size(), ' '),
         "Critical file checksum mismatch. Data was not moved.", true},
        {"local/images/x.webp", std::string(69999, '\x7f') + "\x7e",
         "Critical file checksum mismatch. Data was not moved.", true},
        {"local/boards/board-b.json", std::string(5001, 'b'), "Verification failed. Data was not moved.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        // Puts back the source file that the previous case changed, so each case starts from the
        // same data.
        write_data(app());
        // The first two cases leave this file behind; it must not reach the next move.
        fs::remove(app() / "migration_state.json");
        const std::string config_before = config_text();
        events.events.clear();
        events.on_event = [&](const json::Value& e) {
            // The event arrives before the comparison, and the mover waits for the hook, so the
            // check sees the changed file.
            if (e.find("phase")->as_string() == "verifying")
                put(app() / c.rel, c.bytes);
        };
        EXPECT_EQ(err("change_data_location", move_args(target())), c.error);
        EXPECT_EQ(events.events.back().find("phase")->as_string(), "error");
        EXPECT_EQ(events.events.back().find("error")->as_string(), c.error);
        EXPECT_EQ(snapshot(target()), old_target());
        EXPECT_EQ(config_text(), config_before);
        // A content mismatch leaves the state file with its phase, while a size mismatch clears it
        // away. The target is cleaned up in both cases.
        EXPECT_EQ(fs::exists(app() / "migration_state.json"), c.state_kept);
        if (c.state_kept)
            EXPECT_NE(read_file(app() / "migration_state.json").find("verifying"), std::string::npos);
        // Holds even where the state file remains: a file on disk does not make a move count as
        // running.
        EXPECT_EQ(err("cancel_data_move"), "No data move operation in progress");
    }
}

// Store writes that arrive while a move copies wait, and then land in the directory in use.
struct MoveWithWriters : Move {
    // Returns at once with a future for the reply. The promise is shared with the callback,
    // because the reply may come on another thread after this function has returned.
    std::future<tobrel::app::Reply> async_call(const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<tobrel::app::Reply>>();
        auto f = promise->get_future();
        d->dispatch(tobrel::app::Request{name, args, true, {}},
                    [promise](tobrel::app::Reply r) { promise->set_value(std::move(r)); });
        return f;
    }
    // Starts a move, sends 50 saves from its first copying event and, if asked, cancels it while
    // they wait. In both variants the saves must succeed and end up in the directory that is in
    // use afterwards.
    void run(bool cancel_it) {
        add_bulk(12, 2 << 20);
        // The inline dispatcher would not do here: a save that waits for the move would block the
        // very thread the move runs on, and neither would end.
        make_dispatcher([](std::function<void()> fn) { tobrel::runtime::spawn(std::move(fn)); });
        const std::string source_list = read_file(app() / "local" / "boards.json");
        std::vector<std::future<tobrel::app::Reply>> saves;
        std::atomic<bool> started{false};
        std::future<tobrel::app::Reply> cancel;
        bool saves_waiting_at_cancel = false;
        events.on_event = [&](const json::Value& e) {
            // exchange is reached for copying events alone and returns the old value, so the first
            // such event passes and later ones leave.
            if (e.find("phase")->as_string() != "copying" || started.exchange(true))
                return;
            // The joined pieces give, for i = 7, {"name":"during-7"}.
            for (int i = 0; i < 50; ++i)
                saves.push_back(
                    async_call("create_board", R"({"name":"during-)" + std::to_string(i) + "\"}"));
            // Gives the saves time to start and reach their wait while this hook holds the move in
            // its copy.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!cancel_it)
                return;
            cancel = async_call("cancel_data_move", "{}");
            // The cancel must be answered although 50 saves are waiting, so they may not use up
            // the threads that run commands. A failed assertion leaves this hook, not the test.
            ASSERT_EQ(cancel.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            // Set after the cancel has answered; if that fails the flag stays false and the
            // expectation further down reports it.
            saves_waiting_at_cancel = true;
            // Waiting zero seconds just polls. One save that is already done would mean it wrote
            // during the move, and the flag turns false.
            for (auto& s : saves)
                saves_waiting_at_cancel = saves_waiting_at_cancel &&
                                          s.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        };
        auto move = async_call("change_data_location", move_args(target()));
        // The time limit turns a deadlock between the move and the saves into a failed test.
        ASSERT_EQ(move.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto reply = move.get();
        // The hook fills this vector on another thread, so it is read here after the move has
        // replied.
        for (auto& s : saves) {
            ASSERT_EQ(s.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_TRUE(s.get().ok);
        }
        // If no copying event had come, the loop above would have passed over an empty vector; the
        // count rules that out.
        ASSERT_EQ(saves.size(), 50u);
        const fs::path in_use = cancel_it ? app() : target();
        const std::string list = read_file(in_use / "local" / "boards.json");
        // The closing quote belongs to the search text, so that during-1 is not found inside
        // during-10.
        for (int i = 0; i < 50; ++i)
            EXPECT_NE(list.find("\"during-" + std::to_string(i) + "\""), std::string::npos) << i;
        if (cancel_it) {
            EXPECT_EQ(cancel.get().body, "null");
            EXPECT_TRUE(saves_waiting_at_cancel);
            EXPECT_FALSE(reply.ok);
            // The body is JSON, so the quotes are part of the expected text.
            EXPECT_EQ(reply.body, "\"Operation cancelled\"");
            EXPECT_EQ(snapshot(target()), old_target());
        } else {
            EXPECT_TRUE(reply.ok) << reply.body;
            // The saves went to the new directory alone; the list in the old one still has the
            // bytes read before the move.
            EXPECT_EQ(read_file(app() / "local" / "boards.json"), source_list);
        }
    }
};

TEST_F(MoveWithWriters, SavesDuringAMoveLandInTheNewDirectory) {
    run(false);
}
TEST_F(MoveWithWriters, CancelAnswersWithFiftySavesWaitingAndTheSavesLandInTheSource) {
    run(true);
}

} // namespace
