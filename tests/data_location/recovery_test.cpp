// check_and_recover_migration over hand-built state files: the decision table, including the
// rows where a recovery completes only a copy that verifies in full and removes only what the
// interrupted move recorded.
#include "fixture.h"

namespace fs = std::filesystem;
namespace json = tobrel::json;
using tobrel::testing::put;
using tobrel::testing::read_file;
using tobrel::testing::snapshot;

namespace {

// Each test starts with data in the application folder and a target that already holds one file of
// the user's, so a recovery that removes too much shows up as a missing old.txt. The helpers write
// the state and entries files by hand, which lets a test begin at a chosen phase without running a
// move.
struct Recovery : tobrel::testing::LocationTest {
    fs::path target() const { return tmp / "target"; }
    fs::path state() const { return app() / "migration_state.json"; }
    void SetUp() override {
        LocationTest::SetUp();
        write_data(app());
        put(target() / "old.txt", "the user's file");
    }
    // The text is put together piece by piece so that a row can leave out a path key altogether.
    // inProgress comes first, so each later piece can begin with a comma; without both paths the
    // result is {"inProgress":true,"phase":"copying"}. The phase goes in unescaped and must be
    // plain text.
    void write_state(const std::string& phase, bool source = true, bool target_path = true,
                     bool in_progress = true) {
        std::string s = std::string("{\"inProgress\":") + (in_progress ? "true" : "false");
        if (source)
            s += ",\"sourcePath\":" + quoted(app().string());
        if (target_path)
            s += ",\"targetPath\":" + quoted(target().string());
        put(state(), s + ",\"phase\":\"" + phase + "\"}");
    }
    // Lists local as the one name the move brought into this target. Rows that skip this call
    // expect the copy to stay, because nothing then says what may be removed.
    void write_entries() {
        put(app() / "migration_entries.json",
            "{\"target\":" + quoted(target().string()) + ",\"names\":[\"local\"]}");
    }
    // No overwrite option is given, so this throws if the same files are already in target/local.
    // The target folder itself must exist.
    void copy_data() { fs::copy(app() / "local", target() / "local", fs::copy_options::recursive); }
    std::string recover() { return ok("check_and_recover_migration"); }
};

// Replies are compared as whole strings, so key order and the explicit nulls count too.
const std::string NOTHING = R"({"recoveryNeeded":false,"action":null,"error":null})";
const std::string COMPLETE = R"({"recoveryNeeded":true,"action":"complete","error":null})";
const std::string ROLLBACK = R"({"recoveryNeeded":true,"action":"rollback","error":null})";

TEST_F(Recovery, DecisionTable) {
    struct Row {
        const char* name;
        std::function<void(Recovery&)> setup;
        std::string reply;
        bool copy_left; // target/local still there afterwards
        // True where config.json must contain the target path afterwards, that is, where the
        // switch to the copy has been made.
        bool config_names_target;
        // Set where the state file must outlive the call: one that says no move is in progress,
        // and one whose phase can't be parsed.
        bool state_left = false;
    };
    const Row rows[] = {
        {"no state file", [](Recovery&) {}, NOTHING, false, false},
        {"not in progress", [](Recovery& t) { t.write_state("copying", true, true, false); }, NOTHING, false,
         false, true},
        {"corrupt", [](Recovery& t) { put(t.state(), R"({"inProgress":true,"phase":"done"})"); }, NOTHING,
         false, false, true},
        {"copying, target missing",
         [](Recovery& t) {
             t.write_state("copying");
             // This takes old.txt away as well, which is why the loop looks at that file only if
             // the target exists.
             fs::remove_all(t.target());
         },
         ROLLBACK, false, false},
        {"copying, full copy",
         [](Recovery& t) {
             // A copy that matches in full is completed even from the earliest of these phases,
             // and config.json, absent until then, must name the target afterwards.
             t.write_state("copying");
             t.write_entries();
             t.copy_data();
         },
         COMPLETE, true, true},
        {"verifying, same sizes but other bytes",
         [](Recovery& t) {
             t.write_state("verifying");
             t.write_entries();
             t.copy_data();
             // Only the content changes here. The expected rollback shows that matching names and
             // sizes aren't enough to accept a copy.
             put(t.target() / "local" / "boards" / "board-b.json", std::string(5000, 'X'));
         },
         ROLLBACK, false, false},
        {"verifying, a file missing",
         [](Recovery& t) {
             t.write_state("verifying");
             t.write_entries();
             t.copy_data();
             // One missing file is enough to refuse the copy. As the entries file names local, the
             // rollback then removes all of target/local and leaves old.txt.
             fs::remove(t.target() / "local" / "images" / "x.webp");
         },
         ROLLBACK, false, false},
        {"updatingConfig, copy differs, config not switched",
         [](Recovery& t) {
             t.write_state("updatingConfig");
             t.write_entries();
             t.copy_data();
             fs::remove(t.target() / "local" / "images" / "x.webp");
         },
         ROLLBACK, false, false},
        {"updatingConfig, config already names the target",
         [](Recovery& t) {
             t.write_state("updatingConfig");
             t.write_entries();
             t.copy_data();
             fs::remove(t.target() / "local" / "images" / "x.webp");
             // The copy is as incomplete as in the row above, but the configuration already points
             // to it. Rolling back would remove the folder now in use, so the move counts as
             // complete and the copy stays.
             put(t.app() / "config.json",
                 "{\"version\":\"1.0.0\",\"dataDirectory\":" + quoted(t.target().string()) + "}");
         },
         COMPLETE, true, true},
        {"no source path: nothing removed",
         [](Recovery& t) {
             // Without a source there is nothing to compare the copy with, so it is neither
             // completed nor removed, although it is whole and its name is recorded.
             t.write_state("copying", false);
             t.write_entries();
             t.copy_data();
         },
         ROLLBACK, true, false},
        {"no target path", [](Recovery& t) { t.write_state("copying", true, false); }, ROLLBACK, false,
         false},
        {"no record of the move's names: nothing removed",
         [](Recovery& t) {
             // The copy is incomplete as in the earlier verifying row, but with no entries file
             // local can't be told from a folder of the user's, so it must stay.
             t.write_state("verifying");
             t.copy_data();
             fs::remove(t.target() / "local" / "images" / "x.webp");
         },
         ROLLBACK, true, false},
        {"source missing: nothing removed",
         [](Recovery& t) {
             t.write_state("copying");
             t.write_entries();
             t.copy_data();
             // Moved and not deleted, so that the loop's reset can bring it back for a later row.
             // It also leaves no local folder to compare, hence the guard before the last snapshot
             // check.
             fs::rename(t.app() / "local", t.tmp / "away");
             // The source as recorded is the application folder; point it at a missing one.
             put(t.state(), "{\"inProgress\":true,\"sourcePath\":" + quoted((t.tmp / "gone").string()) +
                                ",\"targetPath\":" + quoted(t.target().string()) + ",\"phase\":\"copying\"}");
         },
         ROLLBACK, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the same folders, so each round first clears what a setup or a recovery
        // may have left. fs::remove just returns false for a file that isn't there, so no check is
        // needed.
        fs::remove_all(target());
        put(target() / "old.txt", "the user's file");
        fs::remove(state());
        fs::remove(app() / "config.json");
        fs::remove(app() / "migration_entries.json");
        fs::remove(app() / "replaced_data.json");
        if (fs::exists(tmp / "away")) {
            fs::remove_all(app() / "local");
            fs::rename(tmp / "away", app() / "local");
        }
        // Taken after the reset and before the setup, so it shows the source as the recovery must
        // leave it.
        const auto source_before = snapshot(app() / "local");
        row.setup(*this);
        EXPECT_EQ(recover(), row.reply);
        EXPECT_EQ(fs::exists(target() / "local"), row.copy_left);
        if (fs::exists(target()))
            EXPECT_EQ(read_file(target() / "old.txt"), "the user's file");
        // The search is for the path in quotes, so a longer path that merely begins with the
        // target's doesn't match.
        const bool names =
            fs::exists(app() / "config.json") &&
            read_file(app() / "config.json").find(quoted(target().string())) != std::string::npos;
        EXPECT_EQ(names, row.config_names_target);
        EXPECT_EQ(fs::exists(state()), row.state_left);
        // The entries file must be gone whatever the outcome, also in the rows that keep the copy.
        EXPECT_FALSE(fs::exists(app() / "migration_entries.json"));
        if (fs::exists(app() / "local"))
            EXPECT_EQ(snapshot(app() / "local"), source_before);
        if (row.reply != NOTHING)
            EXPECT_EQ(recover(), NOTHING); // the second call finds nothing to do
    }
}

// Calls the recovery from inside an event of a running move, while that move is still unfinished.
// A recovery that acted at this point could undo the copy being made.
TEST_F(Recovery, NothingToDoWhileAMoveRuns) {
    write_state("copying");
    put(target() / "in-flight", "x");
    std::string during;
    events.on_event = [&](const json::Value& e) {
        // The reply is never empty once recover() has run, so only the first copying event makes
        // the call.
        if (during.empty() && e.find("phase")->as_string() == "copying")
            during = recover();
    };
    // The handwritten state goes first, so a state met in the callback can only come from the move
    // started below.
    fs::remove(state());
    fs::create_directories(tmp / "t2");
    EXPECT_EQ(ok("change_data_location", move_args(tmp / "t2")), "null");
    // An empty string here would mean that no copying event came, so this also proves that the
    // callback ran.
    EXPECT_EQ(during, NOTHING);
}

} // namespace
