// The data-version migration of board lists: the version steps on generic documents, the
// backups and their pruning, every data area's list at start-up, and a board created meanwhile.
#include "board_purge/board_purge.h"
#include "migration/migration.h"
#include "user_data/fixture.h"

#include <thread>

namespace fs = std::filesystem;
namespace mg = tobrel::migration;
namespace json = tobrel::json;
using tobrel::testing::list_dir;
using tobrel::testing::parsed;
using tobrel::testing::put;
using tobrel::testing::read_file;

namespace {

// The backups beside a list, by name.
std::vector<std::string> backups_in(const fs::path& dir) {
    // Only the prefix is tested, so malformed backup names and symbolic links are listed too. The
    // order is that of list_dir; the pruning test indexes the result and needs it sorted by name.
    std::vector<std::string> out;
    for (const auto& n : list_dir(dir))
        if (n.starts_with("boards.json.backup-"))
            out.push_back(n);
    return out;
}

// A board list member, or null when absent.
json::Value member(const json::Value& v, std::string_view key) {
    // Returns a copy, so a missing key gives the caller a null value to compare with, not a null
    // pointer.
    const json::Value* m = v.find(key);
    return m ? *m : json::Value();
}

// Flattens each record to "from->to" and leaves out the timestamp, which differs from run to run.
// A missing or non-array history gives an empty list, the same as a history without records.
std::vector<std::string> history(const json::Value& doc) {
    std::vector<std::string> out;
    const json::Value* h = doc.find("migrationHistory");
    if (!h || !h->is_array())
        return out;
    for (const auto& r : h->as_array())
        out.push_back(member(r, "from").as_string() + "->" + member(r, "to").as_string());
    return out;
}

// The document must have a boards array, since the result of find is dereferenced directly. A
// board whose sortKey is missing or not a string yields "-", so positions still match those of the
// boards.
std::vector<std::string> sort_keys(const json::Value& doc) {
    std::vector<std::string> out;
    for (const auto& b : doc.find("boards")->as_array()) {
        const json::Value k = member(b, "sortKey");
        out.push_back(k.is_string() ? k.as_string() : "-");
    }
    return out;
}

// With no version member the run starts at 0.1.0. A and B share the parent F while C sits under G,
// so the keys come out as a0, a1, a0. A lacks both sync fields, B brings synced and C brings
// syncVersion, which tells filling in a default apart from overwriting a value.
const std::string VERSIONLESS = R"({"boards":[
  {"id":"A","name":"A","parentId":"F","extra":{"z":1,"a":2}},
  {"id":"B","name":"B","parentId":"F","synced":true},
  {"id":"C","name":"C","parentId":"G","syncVersion":7}],
 "custom":"kept"})";

struct DataVersion : tobrel::testing::AreasTest {};

TEST_F(DataVersion, AVersionlessListReachesTheCurrentVersionWithOneBackup) {
    put(local() / "boards.json", VERSIONLESS);
    mg::run_data_migration();
    const json::Value doc = parsed(read_file(local() / "boards.json"));
    EXPECT_EQ(member(doc, "version").as_string(), "0.5.0");
    EXPECT_EQ(history(doc),
              (std::vector<std::string>{"0.1.0->0.2.0", "0.2.0->0.3.0", "0.3.0->0.4.0", "0.4.0->0.5.0"}));
    // The time of the run is not known here, so the two stamps are compared with each other:
    // lastMigration must equal the timestamp of the newest record.
    EXPECT_EQ(member(doc, "lastMigration").as_string(),
              member(doc.find("migrationHistory")->as_array().back(), "timestamp").as_string());
    EXPECT_EQ(sort_keys(doc), (std::vector<std::string>{"a0", "a1", "a0"}));
    const auto& boards = doc.find("boards")->as_array();
    // A had neither field and gets 1 and false; B's true and C's 7 were there before and must
    // survive.
    EXPECT_EQ(member(boards[0], "syncVersion"), json::Value(1));
    EXPECT_EQ(member(boards[0], "synced"), json::Value(false));
    EXPECT_EQ(member(boards[1], "synced"), json::Value(true));
    EXPECT_EQ(member(boards[2], "syncVersion"), json::Value(7));
    EXPECT_EQ(member(doc, "custom").as_string(), "kept");
    // The input names z before a, the expected text a before z: the nested values must survive,
    // their member order need not.
    EXPECT_EQ(tobrel::board_purge::to_pretty_json(member(boards[0], "extra")),
              "{\n  \"a\": 2,\n  \"z\": 1\n}");
    const auto backups = backups_in(local());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(mg::is_backup_name(backups[0])) << backups[0];
    // The backup must hold the bytes from before the first step, so it has to be taken before the
    // list is rewritten.
    EXPECT_EQ(read_file(local() / backups[0]), VERSIONLESS);
    EXPECT_TRUE(logs->has("Data migration needed, starting migration..."));
    // The log names the whole span in one record, unlike the four in the history. The expected
    // text stops where the timestamp begins, because that part varies.
    EXPECT_TRUE(
        logs->has("Migration successful: MigrationRecord { from: \"0.1.0\", to: \"0.5.0\", timestamp: \""));
    EXPECT_TRUE(logs->has("Added sync fields to board A"));
    EXPECT_TRUE(logs->has("Applied migration 0.4.0 -> 0.5.0: gave 3 board(s) a sortKey"));

    // Up to date now: no second backup, the file untouched.
    const std::string after = read_file(local() / "boards.json");
    mg::run_data_migration();
    EXPECT_EQ(read_file(local() / "boards.json"), after);
    EXPECT_EQ(backups_in(local()).size(), 1u);
    EXPECT_TRUE(logs->has("Data version up-to-date"));
}

TEST_F(DataVersion, AnUnknownVersionLeavesTheFileWithOneNewBackup) {
    // 0.9.0 is above the current 0.5.0 and must be refused, not taken for up to date.
    const std::string list = R"({"version":"0.9.0","boards":[{"id":"X"}]})";
    put(local() / "boards.json", list);
    mg::run_data_migration();
    EXPECT_EQ(read_file(local() / "boards.json"), list);
    // The backup comes before the version check, so it exists even though the run fails and
    // nothing is rewritten.
    ASSERT_EQ(backups_in(local()).size(), 1u);
    EXPECT_EQ(read_file(local() / backups_in(local())[0]), list);
    EXPECT_TRUE(logs->has("Migration failed: Unknown version: 0.9.0"));
}

// Runs the steps on a parsed document in memory, so no list file or backup is involved. An empty
// error means the case must succeed.
TEST(MigrateDocument, Table) {
    struct Case {
        std::string name, list;
        std::string error;                // the failure, when it fails
        std::vector<std::string> history; // from->to of each record after the run
        std::vector<std::string> keys;    // sortKey of each board ("-" when none)
    };
    // Keys count up separately for each combination of owner, parent and template flag. In the
    // owners case only a and e share all three (u, F, no template), so e alone gets a1. In the
    // case with the entry 3, that entry takes a1 without storing it, which leaves a2 for b. The
    // text history starts at 0.2.0 and passes three steps, yet only the last one replaces the text
    // with an array, so a single record remains.
    const std::vector<Case> cases = {
        {"a number as version counts as 0.1.0",
         R"({"version":7,"boards":[{"id":"a"}]})",
         "",
         {"0.1.0->0.2.0", "0.2.0->0.3.0", "0.3.0->0.4.0", "0.4.0->0.5.0"},
         {"a0"}},
        {"an empty version text is unknown", R"({"version":"","boards":[]})", "Unknown version: ", {}, {}},
        {"a top-level array", R"([{"id":"a"}])", "boards.json is not a valid JSON object", {}, {}},
        {"a text history is replaced by the last step",
         R"({"version":"0.2.0","migrationHistory":"x","boards":[]})",
         "",
         {"0.4.0->0.5.0"},
         {}},
        {"existing keys are replaced in list order",
         R"({"version":"0.4.0","boards":[{"id":"a","sortKey":"zz"},{"id":"b","sortKey":"a0"}]})",
         "",
         {"0.4.0->0.5.0"},
         {"a0", "a1"}},
        {"owners and templates get their own sequences",
         R"({"version":"0.4.0","boards":[{"id":"a","userId":"u","parentId":"F"},{"id":"b","userId":"v","parentId":"F"},
            {"id":"c","parentId":"F","isTemplate":true},{"id":"d","parentId":"F"},{"id":"e","userId":"u","parentId":"F"},
            {"id":"f","userId":"","parentId":"","isTemplate":"yes"}]})",
         "",
         {"0.4.0->0.5.0"},
         {"a0", "a0", "a0", "a0", "a1", "a0"}},
        {"an entry that is not an object uses up its key",
         R"({"version":"0.4.0","boards":[{"id":"a"},3,{"id":"b"}]})",
         "",
         {"0.4.0->0.5.0"},
         {"a0", "-", "a2"}},
        {"no boards member", R"({"version":"0.3.0"})", "", {"0.3.0->0.4.0", "0.4.0->0.5.0"}, {}},
    };
    for (const auto& c : cases) {
        auto doc = tobrel::json::parse(c.list);
        ASSERT_TRUE(doc) << c.name;
        // Works on the document in place; the result carries only success or the failure text, so
        // the checks below read *doc.
        auto r = mg::migrate_document(*doc);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(member(*doc, "version").as_string(), "0.5.0") << c.name;
        EXPECT_EQ(history(*doc), c.history) << c.name;
        // A document without boards must migrate too; there are then no keys to compare.
        if (doc->find("boards")) {
            std::vector<std::string> keys;
            for (const auto& b : doc->find("boards")->as_array()) {
                // Entries may be plain numbers here, so the type is checked before the member
                // lookup, which sort_keys above does not do.
                const json::Value k = b.is_object() ? member(b, "sortKey") : json::Value();
                keys.push_back(k.is_string() ? k.as_string() : "-");
            }
            EXPECT_EQ(keys, c.keys) << c.name;
        }
    }
}

TEST_F(DataVersion, ATopLevelArrayFailsAfterItsBackup) {
    // Valid JSON, but not an object: the failure comes from the migration and not from the parser.
    put(local() / "boards.json", "[]");
    mg::run_data_migration();
    EXPECT_EQ(read_file(local() / "boards.json"), "[]");
    EXPECT_EQ(backups_in(local()).size(), 1u);
    EXPECT_TRUE(logs->has("Migration failed: boards.json is not a valid JSON object"));
}

TEST_F(DataVersion, PruningKeepsTheThreeNewest) {
    fs::create_directories(local());
    // Listed from oldest to newest. The run adds a fifth backup, and keeping three removes the
    // first two. 20240229 is a real date, as 2024 is a leap year.
    const std::vector<std::string> older = {
        "boards.json.backup-20240101_000000", "boards.json.backup-20240102_000000",
        "boards.json.backup-20240229_235959", "boards.json.backup-20250101_120000"};
    // Each name breaks the pattern in one way: 30 February, hour 24, a trailing character, 29
    // February outside a leap year, a digit on the wrong side of the underscore, a dash in place
    // of the underscore. None may be counted or deleted.
    const std::vector<std::string> ignored = {
        "boards.json.backup-20230230_000000",  "boards.json.backup-20230101_240000",
        "boards.json.backup-20230101_000000x", "boards.json.backup-20230229_000000",
        "boards.json.backup-2023010_1000000",  "boards.json.backup-20230101-000000"};
    for (const auto& n : older)
        put(local() / n, n);
    for (const auto& n : ignored)
        put(local() / n, n);
    // Its name is well formed and the oldest of all, so it would be the first to go if links
    // counted. Its target older[0] is pruned, which leaves it dangling but still listed.
    fs::create_symlink(local() / older[0],
                       local() / "boards.json.backup-20200101_000000"); // a link is no backup
    for (const auto& n : ignored)
        EXPECT_FALSE(mg::is_backup_name(n)) << n;
    const std::string list = R"({"boards":[]})";
    put(local() / "boards.json", list);
    mg::run_data_migration();
    auto left = backups_in(local());
    std::vector<std::string> kept(left.begin(), left.end());
    std::erase_if(kept, [&](const std::string& n) {
        return std::find(ignored.begin(), ignored.end(), n) != ignored.end();
    });
    ASSERT_EQ(kept.size(), 4u) << "three backups and the link"; // the link stays, as do the ignored names
    EXPECT_EQ(kept[0], "boards.json.backup-20200101_000000");
    EXPECT_EQ(kept[1], older[2]);
    EXPECT_EQ(kept[2], older[3]);
    // The name of the new backup depends on the clock, so it is recognised by its content and by
    // sorting last.
    EXPECT_EQ(read_file(local() / kept[3]), list);
    EXPECT_EQ(left.size(), 4u + ignored.size());
    EXPECT_TRUE(logs->has("Pruned old backup: " + (local() / older[0]).string()));
    EXPECT_TRUE(logs->has("Pruned old backup: " + (local() / older[1]).string()));
}

TEST_F(DataVersion, EveryAreaIsMigratedWhileNobodyIsSignedIn) {
    // One step short of current: a single step is enough to call for a backup.
    put(local() / "boards.json", R"({"version":"0.4.0","boards":[{"id":"L"}]})");
    put(user("U1") / "boards.json", VERSIONLESS);
    // Already current, so it must get no backup.
    put(user("U2") / "boards.json", R"({"version":"0.5.0","boards":[]})");
    // The space and the exclamation mark make this no valid user directory name; the list inside
    // must stay as it is.
    fs::create_directories(app() / "users" / "not valid!");
    put(app() / "users" / "not valid!" / "boards.json", VERSIONLESS);
    mg::run_data_migration();
    for (const fs::path& area : {local(), user("U1")}) {
        EXPECT_EQ(member(parsed(read_file(area / "boards.json")), "version").as_string(), "0.5.0") << area;
        EXPECT_EQ(backups_in(area).size(), 1u) << area;
    }
    EXPECT_EQ(sort_keys(parsed(read_file(user("U1") / "boards.json"))),
              (std::vector<std::string>{"a0", "a1", "a0"}));
    EXPECT_TRUE(backups_in(user("U2")).empty());
    EXPECT_EQ(read_file(app() / "users" / "not valid!" / "boards.json"), VERSIONLESS);
}

TEST_F(DataVersion, NoListAnywhereIsUpToDate) {
    mg::run_data_migration();
    EXPECT_TRUE(logs->has("Data version up-to-date"));
    EXPECT_TRUE(backups_in(local()).empty());
}

TEST_F(DataVersion, TheTopLevelListIsMigratedWhereItLiesWhileLocalHasNone) {
    // The list is migrated in place, with its backup beside it in app() and not in local().
    put(app() / "boards.json", VERSIONLESS);
    mg::run_data_migration();
    EXPECT_EQ(member(parsed(read_file(app() / "boards.json")), "version").as_string(), "0.5.0");
    EXPECT_EQ(backups_in(app()).size(), 1u);
}

TEST_F(DataVersion, BoardsCreatedWhileTheTaskRunsSurvive) {
    std::string list = R"({"boards":[)";
    for (int i = 0; i < 1000; ++i)
        list += (i ? "," : "") +
                (R"({"id":"old)" + std::to_string(i) +
                 R"(","name":"Old","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})");
    put(local() / "boards.json", list + "]}");
    std::vector<std::string> created;
    // The task and create_board both read and rewrite the same list. If one wrote back a copy read
    // before the other's change, that change would be lost.
    std::thread task([] { mg::run_data_migration(); });
    for (int i = 0; i < 10; ++i) {
        auto v = parsed(ok("create_board", R"({"name":"New )" + std::to_string(i) + "\"}"));
        ASSERT_TRUE(v.find("id"));
        created.push_back(v.find("id")->as_string());
    }
    // The list is read only after the task has ended, so the counts below see its final state.
    task.join();
    const auto ids = listed(local());
    // 1000 old boards plus 10 new ones; the loop below also rules out a new board that was lost or
    // stored twice.
    EXPECT_EQ(ids.size(), 1010u);
    for (const auto& id : created)
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(member(parsed(read_file(local() / "boards.json")), "version").as_string(), "0.5.0");
}

} // namespace
