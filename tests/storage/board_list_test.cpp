/*
 * Exercises how boards.json is read, written and ordered, on real files in a fresh data folder for
 * each test. Lists are put on disk as raw text or through update_board_list, then read back and
 * compared by bytes, order or error text. Saving goes through the edit object handed to the update
 * callback, while serialize_board_list gives the text without saving. The current user and the
 * record of data folders already seen outlive single calls, so tests change them explicitly where
 * the outcome depends on them.
 */
#include "area_fixture.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/reparent.h"

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace tobrel::storage;
using tobrel::model::Board;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// Builds a board whose unset optionals stay absent, so each test names just the members its
// ordering or output depends on. Both timestamps are fixed, which keeps serialized text
// predictable.
Board board(std::string id, std::optional<std::string> key = std::nullopt,
            std::optional<std::string> user = std::nullopt, std::optional<std::string> cloud = std::nullopt) {
    Board b;
    b.id = std::move(id);
    // Reads b.id, not id, because the parameter was moved from on the line before.
    b.name = "Board " + b.id;
    b.created_at = "2024-01-01T00:00:00+00:00";
    b.updated_at = b.created_at;
    b.sort_key = std::move(key);
    b.user_id = std::move(user);
    b.cloud_id = std::move(cloud);
    return b;
}

// Parses the file's own bytes instead of going through a loader, so the ids come back in the order
// the save wrote them.
std::vector<std::string> ids_on_disk(const fs::path& boards_json) {
    auto list = parse_board_list(read_file(boards_json));
    EXPECT_TRUE(list.ok());
    std::vector<std::string> ids;
    for (const auto& b : list->boards)
        ids.push_back(b.id);
    return ids;
}

class BoardListTest : public tobrel::testing::AreaTest {
protected:
    // Resolved on each call. ViewerOrderTable switches the current user between calls, so an area
    // kept from earlier could belong to the previous one.
    DataArea area() { return resolve_data_area().value(); }
};

TEST_F(BoardListTest, MissingFileIsANewEmptyListAndIsNotCreated) {
    auto list = load_board_list(area());
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->version, CURRENT_BOARD_LIST_VERSION);
    EXPECT_TRUE(list->boards.empty());
    EXPECT_FALSE(fs::exists(local() / "boards.json"));
}

TEST_F(BoardListTest, UnreadableListIsAnErrorNotAnEmptyList) {
    // A symlink to itself is present but cannot be opened (ELOOP), which sets it apart from a
    // missing file. Unlike removed permission bits, this also fails when the tests run as root.
    fs::create_symlink(area().boards_json(), area().boards_json());
    auto list = load_board_list(area());
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().rfind("Failed to read boards.json: ", 0), 0u) << list.error();
    // The reader that tolerates an absent file must still report this one, not answer that there
    // is no list.
    auto capped = read_board_list_if_present(area().boards_json());
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error().rfind("Failed to read boards.json: ", 0), 0u);
}

TEST_F(BoardListTest, ReaderAndExactWriter) {
    // Has no version, which reads as 0.2.0, and an unknown member, which is accepted here and
    // dropped by the next save.
    write_file(area().boards_json(), R"({"boards":[],"extra":{"a":[1]}})");
    auto list = load_board_list(area());
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->version, "0.2.0");
    ASSERT_TRUE(update_board_list(area(), [&](const BoardListEdit& e) { return e.save(*list); }));
    // The version that was read is written back, not raised to the current one. The text is
    // indented by two spaces and has no newline at the end.
    EXPECT_EQ(read_file(area().boards_json()), "{\n  \"version\": \"0.2.0\",\n  \"boards\": []\n}");

    BoardList full;
    full.boards = {board("b1", "a0")};
    full.boards[0].is_template = true;
    full.last_migration = "2024-02-02T00:00:00+00:00";
    full.migration_history =
        std::vector<MigrationRecord>{{"0.4.0", "0.5.0", "2024-02-02T00:00:00+00:00", true}};
    // The baseline's last argument is absent, so its entry below holds a name and nothing else.
    record_cloud_metadata_baseline(full, "b1", "Board b1", std::nullopt);
    auto text = serialize_board_list(full);
    ASSERT_TRUE(text.ok());
    // The member order and spacing are part of the check. The version was never set on this list,
    // so 0.5.0 is the default. Absent optionals such as the user and cloud ids leave no member,
    // while syncVersion and synced are written even at their defaults.
    EXPECT_EQ(*text, R"({
  "version": "0.5.0",
  "boards": [
    {
      "id": "b1",
      "name": "Board b1",
      "createdAt": "2024-01-01T00:00:00+00:00",
      "updatedAt": "2024-01-01T00:00:00+00:00",
      "syncVersion": 1,
      "synced": false,
      "isTemplate": true,
      "sortKey": "a0"
    }
  ],
  "lastMigration": "2024-02-02T00:00:00+00:00",
  "migrationHistory": [
    {
      "from": "0.4.0",
      "to": "0.5.0",
      "timestamp": "2024-02-02T00:00:00+00:00",
      "success": true
    }
  ],
  "cloudMetadataBaselines": {
    "b1": {
      "name": "Board b1"
    }
  }
})");
    EXPECT_EQ(parse_board_list(*text).value(), full);
    full.cloud_metadata_baselines.erase("b1");
    full.migration_history->clear();
    // An empty baseline map leaves out its member, but a migration history that is present and
    // empty is still written as an empty array. Absent and empty histories therefore stay distinct
    // on disk.
    EXPECT_EQ(serialize_board_list(full)->find("cloudMetadataBaselines"), std::string::npos);
    EXPECT_NE(serialize_board_list(full)->find("\"migrationHistory\": []"), std::string::npos);

    // Each text is paired with the start of its expected message. The prefixes stop at the line or
    // just before the column number, so exact columns are not pinned.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {R"({"boards":[],"boards":[]})", "duplicate field `boards` at line 1 column "},
        {R"({"version":"0.3.0"})", "missing field `boards` at line 1 column "},
        {R"({"boards":[],"migrationHistory":[{"from":"a","to":"b","timestamp":"t"}]})",
         "missing field `success` at line 1"},
        {R"({"boards":[{"id":"x"}]})", "missing field `name` at line 1"},
        {R"({"boards":[]} [])", "trailing characters at line 1"},
    };
    for (const auto& [text2, start] : faults) {
        write_file(area().boards_json(), text2);
        auto r = load_board_list(area());
        ASSERT_FALSE(r.ok()) << text2;
        EXPECT_EQ(r.error().rfind("Failed to parse boards.json: " + start, 0), 0u) << r.error();
        EXPECT_EQ(read_file(area().boards_json()), text2); // never replaced
    }
}

// A read again takes the earlier parse only for the very bytes it was made from: a list
// rewritten in place with the same size (within one clock tick) is parsed anew.
TEST_F(BoardListTest, AReadAgainReusesTheEarlierParseOnlyForTheSameBytes) {
    BoardList one;
    one.boards = {board("b1"), board("b2")};
    ASSERT_TRUE(update_board_list(area(), [&](const BoardListEdit& e) { return e.save(one); }));
    // Keeps the raw bytes together with the parse made from them; the reuse below is decided by
    // comparing those bytes.
    auto first = load_board_list_as_read(area());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->text, read_file(area().boards_json()));
    EXPECT_EQ(first->list, one);

    // Handed a list that differs from the parse, so the answer shows which was taken.
    auto marked = [&] {
        BoardListAsRead earlier = *first;
        earlier.list.boards.push_back(board("kept"));
        return earlier;
    };
    auto same = load_board_list_reusing(area(), marked());
    ASSERT_TRUE(same.ok()) << same.error();
    // Three boards are b1, b2 and the added "kept", so the earlier parse was taken. Parsing the
    // file again would give two.
    EXPECT_EQ(same->boards.size(), 3u);

    BoardList renamed = one;
    // "Board b2" becomes "Board b3", eight characters either way, so neither size nor layout gives
    // the change away.
    renamed.boards[1].name = "Board b3"; // same length, same place
    auto text = serialize_board_list(renamed);
    ASSERT_TRUE(text.ok());
    ASSERT_EQ(text->size(), first->text.size());
    write_file(area().boards_json(), *text);
    auto changed = load_board_list_reusing(area(), marked());
    ASSERT_TRUE(changed.ok()) << changed.error();
    // Equality also rules out the "kept" marker, so nothing of the earlier list was mixed in.
    EXPECT_EQ(*changed, renamed);

    // Changed bytes that do not parse must give the error, not fall back to the earlier list that
    // did.
    write_file(area().boards_json(), R"({"boards":[{"id":"x"}]})");
    auto broken = load_board_list_reusing(area(), marked());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().rfind("Failed to parse boards.json: missing field `name`", 0), 0u)
        << broken.error();

    fs::remove(area().boards_json());
    auto gone = load_board_list_reusing(area(), marked());
    // A list this run has read and that is gone now is the data folder gone: neither the earlier
    // list nor a new one.
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().rfind("Your data folder is no longer available", 0), 0u) << gone.error();
    // At a start without the file, it is the new empty list.
    tobrel::storage::forget_data_folders_for_tests();
    gone = load_board_list_reusing(area(), marked());
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_TRUE(gone->boards.empty());
    // An earlier read of no file is never taken for an empty file.
    write_file(area().boards_json(), "");
    EXPECT_FALSE(load_board_list_reusing(area(), BoardListAsRead{"", renamed}).ok());
}

// Boards owned by someone other than the viewer come last whatever their keys. In the fifth case U
// sees u (a5, own), then n (no owner, no key), then v (a0, owned by V). Within a group, keyed
// boards precede keyless ones, and keyless ones go by cloud id when they have one, else by id: in
// the fourth case b (y) precedes a (z).
TEST_F(BoardListTest, ViewerOrderTable) {
    struct Case {
        std::vector<Board> boards;
        std::optional<std::string> viewer;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{board("B", "a1"), board("A", "a0")}, std::nullopt, {"A", "B"}},
        {{board("A"), board("B", "a0")}, std::nullopt, {"B", "A"}},
        {{board("b"), board("a")}, std::nullopt, {"a", "b"}},
        {{board("a", std::nullopt, std::nullopt, "z"), board("b", std::nullopt, std::nullopt, "y")},
         std::nullopt,
         {"b", "a"}},
        {{board("v", "a0", "V"), board("u", "a5", "U"), board("n")}, "U", {"u", "n", "v"}},
        {{board("v", "a0", "V"), board("n", "a5")}, std::nullopt, {"n", "v"}},
    };
    for (const auto& c : cases) {
        // The user must be set before area() is resolved and the list saved, since the save orders
        // for the current viewer.
        if (c.viewer)
            ASSERT_TRUE(set_current_user(*c.viewer));
        else
            ASSERT_TRUE(set_current_user(std::nullopt));
        BoardList list;
        list.boards = c.boards;
        ASSERT_TRUE(update_board_list(area(), [&](const BoardListEdit& e) { return e.save(list); }));
        EXPECT_EQ(ids_on_disk(resolve_data_area()->boards_json()), c.expected);
        EXPECT_EQ(list.boards, c.boards); // the caller's list keeps its order
    }
}

// A save given the bytes it read writes only when its own text differs from them: the same list
// leaves the file (its inode) alone, an out-of-order file or a changed entry is written as save
// writes it.
TEST_F(BoardListTest, ASaveOfTheBytesOnDiskWritesNothing) {
    const DataArea a = area();
    // A save that writes puts a new file in place, so the inode number shows whether a write
    // happened even when the bytes would be equal.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(a.boards_json().c_str(), &st), 0);
        return st.st_ino;
    };
    BoardList unsorted;
    // Given as B then A, but saved as A then B by their keys a1 and a0.
    unsorted.boards = {board("B", "a1"), board("A", "a0")};
    record_cloud_metadata_baseline(unsorted, "A", "Board A", std::nullopt);
    ASSERT_TRUE(update_board_list(a, [&](const BoardListEdit& e) { return e.save(unsorted); }));
    const std::string sorted_text = read_file(a.boards_json());
    // Loads, applies the change and saves within one update, handing save the bytes that load
    // filled in. Those bytes are what save compares its own text with, so they must come from the
    // same edit.
    auto save_as_read = [&](auto change) {
        return update_board_list(a, [&](const BoardListEdit& e) -> tobrel::Result<void> {
            std::string text;
            auto list = e.load(text);
            if (!list)
                return tobrel::fail(list.error());
            EXPECT_EQ(text, read_file(a.boards_json()));
            change(*list);
            return e.save(view_of(*list), text);
        });
    };

    const auto before = inode();
    ASSERT_TRUE(save_as_read([](BoardList&) {}));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(read_file(a.boards_json()), sorted_text);

    // serialize_board_list keeps the given order, so this puts B before A on disk. The unchanged
    // list then still differs from what save would write, and the file is put in order.
    write_file(a.boards_json(), serialize_board_list(unsorted).value());
    ASSERT_TRUE(save_as_read([](BoardList&) {}));
    EXPECT_EQ(read_file(a.boards_json()), sorted_text);

    const auto sorted_inode = inode();
    // Index 1 is B, as the file now lists A first. The new name leaves the keys alone, so the
    // order checked below stays A, B.
    ASSERT_TRUE(save_as_read([](BoardList& l) { l.boards[1].name = "Renamed"; }));
    EXPECT_NE(inode(), sorted_inode);
    EXPECT_EQ(ids_on_disk(a.boards_json()), (std::vector<std::string>{"A", "B"}));
    EXPECT_NE(read_file(a.boards_json()).find("Renamed"), std::string::npos);
}

TEST_F(BoardListTest, TwentyConcurrentWritersKeepEveryEntry) {
    // Creations, saves, moves and deletes at once through the store's own paths: every one of them
    // rewrites boards.json, so a path that stopped taking the list lock would drop entries here.
    const DataArea a = area();
    ASSERT_TRUE(create_board(a, "parent", std::nullopt));
    ASSERT_TRUE(create_board(a, "doomed", std::nullopt));
    const auto first = list_boards(a).value();
    // Relies on the listing giving the two boards in the order they were created.
    const std::string parent = first[0].id, doomed = first[1].id;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Thread 0 deletes, the six multiples of three from 3 to 18 save the parent, and the other 13
    // create a board. Of those, the seven with remainder 1 (1, 4, ..., 19) also move theirs under
    // the parent, leaving six at the top level.
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
            bool ok = true;
            if (i == 0) {
                ok = delete_board(a, doomed).ok();
            } else if (i % 3 == 0) {
                auto doc = get_board(a, parent);
                ok = doc.ok() &&
                     save_board(a, tobrel::model::BoardData{doc->board, *doc->elements, doc->viewport}).ok();
            } else {
                auto made = create_board(a, "w" + std::to_string(i), std::nullopt);
                ok = made.ok() && (i % 3 != 1 || update_board_parent(made->id, parent).ok());
            }
            // Threads just count failures; the assertion is made on the main thread after every
            // join.
            if (!ok)
                ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto listed = list_boards(a).value();
    std::set<std::string> names, keys;
    std::size_t top = 0;
    for (const auto& b : listed) {
        names.insert(b.name);
        // The comma keeps both steps under the if. A missing key counts as an empty string, so two
        // boards without one would collide and leave fewer keys than boards.
        if (!b.parent_id)
            ++top, keys.insert(b.sort_key.value_or(""));
    }
    EXPECT_EQ(keys.size(), top) << "every top-level board has its own key";
    EXPECT_EQ(names.size(), 1u + 13u) << "parent and the 13 created boards"; // i = 1..19 minus 3, 6, ..., 18
    EXPECT_FALSE(names.count("doomed"));
    for (const auto& b : listed)
        if (b.name.rfind("w", 0) == 0 && std::stoi(b.name.substr(1)) % 3 == 1)
            EXPECT_EQ(b.parent_id.value_or(""), parent) << b.name;
}

TEST_F(BoardListTest, MarkSyncedKeepsListOwnedMembers) {
    BoardList list;
    list.boards = {board("b1", "a3")};
    list.boards[0].placement_pending = true;
    const BoardList before = list;
    // No entry has this id, so the call must change nothing: no board is added and no baseline
    // recorded.
    Board other = board("zz");
    mark_board_synced_in_list(list, other);
    EXPECT_EQ(list, before);

    // Carries no sort key, as the position belongs to the list. The entry must keep its a3 rather
    // than have it cleared by the absent value.
    Board synced = board("b1");
    synced.name = "Renamed";
    synced.sync_version = 7;
    synced.cloud_id = "c1";
    mark_board_synced_in_list(list, synced);
    EXPECT_EQ(list.boards[0].name, "Renamed");
    EXPECT_EQ(list.boards[0].sync_version, 7);
    // The board passed in was not marked synced, so the flag is set by the call itself.
    EXPECT_TRUE(list.boards[0].synced);
    EXPECT_EQ(list.boards[0].sort_key, "a3");
    // The baseline takes the new name, "Renamed", not the one the entry held before the call.
    EXPECT_EQ(list.cloud_metadata_baselines.at("b1"), (CloudMetadataBaseline{"Renamed", std::nullopt}));
}

} // namespace
