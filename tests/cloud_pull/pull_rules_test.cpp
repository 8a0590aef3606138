// The pull's rules on their own: cloud rows to documents, conflict copies, the merged list, set-aside
// names, the sync result's JSON and the redaction of logged texts.
#include "cloud/client/listing.h"
#include "cloud/pull/board_images.h"
#include "cloud/pull/board_list_commit.h"
#include "cloud/pull/conflict_copy.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/orphans.h"
#include "cloud/pull/sort_keys.h"
#include "cloud/sync/sync_guard.h"
#include "cloud_pull/pull_support.h"
#include "storage/limits.h"
#include "support/temp_dir.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <set>

using namespace tobrel;
using namespace tobrel::cloud;
using namespace tobrel::cloud::pull;
namespace fs = std::filesystem;

namespace {

// The fixed geometry is part of the expectations below: a connector without usable endpoints ends
// up at (10, 20) and (10 + 100, 20 + 50) = (110, 70), and an image without its own size takes the
// width 100. The data text must be valid JSON, because the parse result is dereferenced unchecked;
// the text "null" is valid and gives a JSON null.
CloudElement row(std::string id, std::string type, std::string data, std::int64_t version = 1) {
    CloudElement e;
    e.id = std::move(id);
    e.element_type = std::move(type);
    e.x = 10;
    e.y = 20;
    e.width = 100;
    e.height = 50;
    e.data = *json::parse(data);
    e.sync_version = version;
    return e;
}

// Id, name and update time are overwritten here, so from a caller's board only other fields, such
// as zoom, pan and the template mark, reach the conversion.
model::BoardData convert(std::vector<CloudElement> rows, CloudBoard board = {}) {
    board.id = "b1";
    board.name = "B";
    board.updated_at = "2026-01-01T00:00:00+00:00";
    return convert_cloud_elements(cloud::BoardData{board, std::move(rows), {}});
}

} // namespace

TEST(PullRules, CloudRowsToDocumentTable) {
    auto logs = tobrel::testing::capture_logs();
    // Five bytes short of the limit, since the "data:" prefix put before it is five bytes long:
    // the src below lands exactly on the limit, and the thumbnail, with one more "x", is one byte
    // over it.
    const std::string big(MAX_INLINE_IMAGE_SRC_BYTES - 5, 'a');
    // Fourteen rows go in and two of them, "big" and "cap", are refused, so twelve elements come
    // out. The survivors keep the row order, which is why the checks can use indexes: "n2" is 8,
    // and "low" is 11 because "big" before it is gone.
    auto doc = convert({
        row("n1", "note", "null"),
        row("s1", "swatch", "{}"),
        row("s2", "swatch", R"({"color":""})"),
        row("l1", "link", "{}"),
        row("c1", "column", R"({"children":["a",1]})"),
        row("t1", "todo", R"({"items":[{"id":"i","text":"x"}]})"),
        row("k1", "connector", R"({"controlPoint":null,"startEndpoint":{"kind":"other"}})"),
        row("i1", "image",
            R"({"crop":{"x":0,"y":0,"width":1},"src":"data:)" + big + R"(","thumbnailSrc":"data:)" + big +
                R"(x"})"),
        row("n2", "note", R"({"roadmapRef":"RM-1234","colorSlotIndex":3})"),
        row("n3", "note", R"({"roadmapRef":"RM-12","colorSlotIndex":3.0})"),
        row("n4", "note", R"({"roadmapRef":"RM-1234x","colorSlotIndex":"3"})"),
        row("big", "note", "{}", 2147483648LL),
        row("low", "note", "{}", -2147483648LL),
        row("cap", "Note", "{}"),
    });
    // 2147483648 is one more than a signed 32-bit integer can hold. The row is skipped with a log
    // line and the rest of the board still converts, while "low", at the exact minimum
    // -2147483648, passes.
    EXPECT_EQ(logs->count(
                  "Failed to convert element big: sync_version 2147483648 exceeds i32 range for element big"),
              1u);
    // Element types are matched by case: "Note" is unknown although "note" is not.
    EXPECT_EQ(logs->count("Failed to convert element cap: Unknown element type: Note"), 1u);
    ASSERT_EQ(doc.elements.size(), 12u);
    // A row whose data is JSON null still becomes an element, with each field at its default.
    const auto& n1 = *doc.elements[0].as<model::NoteElement>();
    EXPECT_EQ(n1.title, "");
    EXPECT_FALSE(n1.color || n1.color_slot_index || n1.roadmap_ref);
    EXPECT_EQ(n1.locked, false);
    EXPECT_TRUE(n1.synced);
    // The default colour stands in for an absent key only; an empty string that is present is
    // kept, as the next check shows.
    EXPECT_EQ(doc.elements[1].as<model::SwatchElement>()->color, "#000000");
    EXPECT_EQ(doc.elements[2].as<model::SwatchElement>()->color, "");
    EXPECT_EQ(doc.elements[3].as<model::LinkElement>()->link_type, "url");
    const auto& c1 = *doc.elements[4].as<model::ColumnElement>();
    // One child that is not a string empties the whole list: of ["a", 1] not even "a" survives.
    EXPECT_TRUE(c1.children.empty());
    EXPECT_EQ(c1.padding, 0);
    EXPECT_EQ(c1.title_font_size, 16);
    // An item with just an id and a text is not a complete one, and here too the list comes back
    // empty instead of the conversion failing.
    EXPECT_TRUE(doc.elements[5].as<model::TodoElement>()->items.empty());
    const auto& k1 = *doc.elements[6].as<model::ConnectorElement>();
    // An endpoint of an unknown kind falls back to a free point at the row's x and y. The end
    // endpoint, absent from the data, falls back to the opposite corner.
    EXPECT_EQ(k1.start_endpoint, (model::ConnectorEndpoint{model::FreeEndpoint{10, 20}}));
    EXPECT_EQ(k1.end_endpoint, (model::ConnectorEndpoint{model::FreeEndpoint{110, 70}}));
    EXPECT_FALSE(k1.control_point);
    const auto& i1 = *doc.elements[7].as<model::ImageElement>();
    // The crop has x, y and width but no height; it is dropped as a whole rather than filled in.
    EXPECT_FALSE(i1.crop);
    EXPECT_EQ(i1.original_width, 100);
    // A source exactly at the limit is kept; the thumbnail, one byte longer, is replaced by the
    // placeholder while the element itself stays.
    EXPECT_EQ(i1.src.size(), MAX_INLINE_IMAGE_SRC_BYTES);
    EXPECT_EQ(i1.thumbnail_src, std::string(INLINE_IMAGE_PLACEHOLDER));
    EXPECT_EQ(doc.elements[8].as<model::NoteElement>()->roadmap_ref, "RM-1234");
    EXPECT_EQ(doc.elements[8].as<model::NoteElement>()->color_slot_index, 3);
    // Bad optional fields vanish without costing the element. "RM-12" has too few digits and
    // "RM-1234x" has a trailing letter; the slot index has to be a JSON integer, so neither 3.0
    // nor the string "3" counts.
    for (int i : {9, 10}) {
        EXPECT_FALSE(doc.elements[i].as<model::NoteElement>()->roadmap_ref) << i;
        EXPECT_FALSE(doc.elements[i].as<model::NoteElement>()->color_slot_index) << i;
    }
    EXPECT_EQ(doc.elements[11].id(), "low");
    // Without zoom and pan on the cloud board there is no viewport at all, not one with zeros.
    EXPECT_FALSE(doc.viewport);
    EXPECT_EQ(doc.board.cloud_id, "b1");
    EXPECT_FALSE(doc.board.is_template);

    CloudBoard b;
    b.zoom = 2;
    b.pan_x = 3;
    b.pan_y = 4;
    b.is_template = true;
    auto with_view = convert({}, b);
    EXPECT_EQ(with_view.viewport, (model::ViewportState{2, 3, 4}));
    EXPECT_EQ(with_view.board.is_template, true);
}

TEST(PullRules, ConflictCopyRemapsReferencesAndCutsTheName) {
    model::BoardData local;
    local.board.id = "src";
    // The name is 483 + 2 + 4 = 489 bytes and the suffix " (Conflict Copy)" is 16. The result of
    // 499 bytes is 483 + 16, so the character at bytes 483 and 484 is dropped whole together with
    // the four "y".
    local.board.name = std::string(483, 'x') + "\xC3\xA9yyyy"; // a two-byte character across the cut
    local.board.sync_version = 3;
    local.board.cloud_id = "src";
    local.board.sort_key = "a0";
    model::ColumnElement col;
    col.id = "col";
    // "gone" names no element of this board, so there is no new id to map it to.
    col.children = {"img", "gone"};
    model::ImageElement img;
    img.id = "img";
    img.parent_column = "col";
    model::ConnectorElement con;
    con.id = "con";
    con.start_endpoint = {model::AttachedEndpoint{"img", "top"}};
    con.end_endpoint = {model::FreeEndpoint{5, 6}};
    model::LinkElement link;
    link.id = "lnk";
    link.target_board_id = "other";
    // The column comes before the image it refers to, and the image points back at the column. The
    // new ids must therefore be known for all elements before references are rewritten; a single
    // pass in list order would miss the forward one.
    local.elements = {col, img, con, link};
    auto copy = make_conflict_copy(local);
    const auto& e = copy.document.elements;
    EXPECT_EQ(copy.entry.name.size(), 499u); // the cut never splits the two-byte character
    EXPECT_EQ(copy.entry.name.substr(483), " (Conflict Copy)");
    // The copy does not inherit the source's cloud id or its place in the order; it gets a sort
    // key only when it is inserted into a list further down.
    EXPECT_FALSE(copy.entry.cloud_id || copy.entry.sort_key);
    EXPECT_EQ(copy.entry.sync_version, 1);
    const auto& c = *e[0].as<model::ColumnElement>();
    const auto& i = *e[1].as<model::ImageElement>();
    // References inside the board follow their targets to the new ids, and one that resolves to
    // nothing is left as it was. The same mapping has to reach the parent column and the attached
    // endpoints, or the copy would point at the source's elements.
    EXPECT_EQ(c.children, (std::vector<std::string>{i.id, "gone"}));
    EXPECT_EQ(i.parent_column, c.id);
    EXPECT_EQ(std::get<model::AttachedEndpoint>(e[2].as<model::ConnectorElement>()->start_endpoint.value)
                  .element_id,
              i.id);
    EXPECT_EQ(e[2].as<model::ConnectorElement>()->end_endpoint,
              (model::ConnectorEndpoint{model::FreeEndpoint{5, 6}}));
    // A link target is the id of another board, not of an element here, so the remapping leaves it
    // alone.
    EXPECT_EQ(e[3].as<model::LinkElement>()->target_board_id, "other");
    // Starting with the board's own id lets one set prove that the element ids differ from each
    // other and from the board's.
    std::set<std::string> ids{copy.entry.id};
    for (const auto& x : e) {
        EXPECT_EQ(x.id().size(), 36u);
        EXPECT_EQ(x.id()[14], '4') << x.id(); // version 4
        // In the 36-character UUID text, position 19 holds the variant, which is 8, 9, a or b for
        // random UUIDs.
        EXPECT_NE(std::string("89ab").find(x.id()[19]), std::string::npos) << x.id();
        ids.insert(x.id());
        EXPECT_EQ(x.sync_version(), 1);
        EXPECT_FALSE(x.synced());
    }
    EXPECT_EQ(ids.size(), e.size() + 1); // every element and the board a new id of its own
    EXPECT_EQ(copy.conflict.conflictCopyId, copy.entry.id);
    // The conflict record reports the version of the local board that was copied, 3, not the
    // copy's own fresh version 1.
    EXPECT_EQ(copy.conflict.localVersion, 3);

    storage::BoardList list;
    model::Board sib;
    sib.id = "sib"; // keyless sibling in the same folder
    list.boards = {sib};
    // The copy is moved in here, so each check that reads its elements through the reference above
    // has to come before this call.
    auto conflict = insert_conflict_copy_entry(list, std::move(copy), std::nullopt);
    ASSERT_EQ(list.boards.size(), 2u);
    // A new key can only be placed after a sibling that has one, so the keyless sibling is keyed
    // first and marked as pending. The copy then gets a greater key and carries no such mark
    // itself.
    EXPECT_EQ(list.boards[0].placement_pending, true);
    EXPECT_TRUE(list.boards[1].sort_key);
    EXPECT_GT(*list.boards[1].sort_key, *list.boards[0].sort_key);
    EXPECT_FALSE(list.boards[1].placement_pending);
    EXPECT_EQ(conflict.resolution, "keep_both");
}

TEST(PullRules, MergedListKeepsWhatChangedOnDisk) {
    auto board = [](std::string id, std::string name, bool synced = false) {
        model::Board b;
        b.id = std::move(id);
        b.name = std::move(name);
        b.synced = synced;
        return b;
    };
    // A three-way merge: base is the list the pull started from, working is what the pull made of
    // it, and current is what the file holds by now. A change is whatever differs from base on
    // either side.
    storage::BoardList base, working, current;
    base.boards = {board("a", "A"), board("d", "D"), board("p", "P")};
    working = base;
    working.boards[0].synced = true;
    working.boards[0].sync_version = 5;
    working.boards.erase(working.boards.begin() + 2); // the pull removed p
    working.boards.push_back(board("n", "New", true));
    current = base;
    current.boards[0].name = "Renamed";               // renamed on disk meanwhile
    current.boards.erase(current.boards.begin() + 1); // d deleted on disk
    current.boards.push_back(board("u", "User's"));
    auto merged = merge_board_lists(base, working, current);
    ASSERT_TRUE(merged.ok()) << merged.error();
    // Three boards remain. "d" stays deleted although the pull still lists it, and "p" goes
    // although the file still has it: a removal on either side wins over an untouched entry on the
    // other. The file's boards come first and the pull's new one is appended, giving a, u, n.
    ASSERT_EQ(merged->boards.size(), 3u);
    EXPECT_EQ(merged->boards[0].name, "Renamed");
    // The pull's new version is merged into the entry that the user renamed, so taking the file's
    // name does not throw away the sync data.
    EXPECT_EQ(merged->boards[0].sync_version, 5);
    EXPECT_FALSE(merged->boards[0].synced); // edited on disk: the file's unsynced mark stays
    EXPECT_EQ(merged->boards[1].id, "u");
    EXPECT_EQ(merged->boards[2].id, "n");
}

TEST(PullRules, MergedBoardTakesEachFieldFromTheSideThatChangedIt) {
    model::Board s, c, both;
    s.id = "s";
    c.id = "c";
    both.id = "x";
    storage::BoardList base, working, current;
    base.boards = {s, c, both};
    working = base;
    current = base;
    working.boards[0].sort_key = "a1"; // only the pull changed s
    working.boards[0].synced = true;
    working.boards[1].name = "Cloud"; // the pull renamed c and gave it a cloud id ...
    working.boards[1].cloud_id = "cc";
    working.boards[1].synced = true;
    current.boards[1].name = "Mine"; // ... while the user renamed and moved it
    current.boards[1].parent_id = "f";
    working.boards[2].synced = true; // only the file changed x, in a field the pull kept
    current.boards[2].is_collapsed = true;
    auto merged = merge_board_lists(base, working, current);
    ASSERT_TRUE(merged.ok()) << merged.error();
    ASSERT_EQ(merged->boards.size(), 3u);
    // With the file's entry equal to base, the pull's entry is taken whole, its synced mark
    // included.
    EXPECT_EQ(merged->boards[0], working.boards[0]);
    const auto& m = merged->boards[1];
    // Both sides changed the name, and then the file's value wins. The cloud id was changed by the
    // pull alone and the parent by the user alone, so both of those come through.
    EXPECT_EQ(m.name, "Mine");
    EXPECT_EQ(m.parent_id, "f");
    EXPECT_EQ(m.cloud_id, "cc");
    EXPECT_FALSE(m.synced); // the file's entry changed: its unsynced mark stays
    EXPECT_EQ(merged->boards[2].is_collapsed, true);
    EXPECT_FALSE(merged->boards[2].synced);
}

// Which detached ids resume syncing: only a board whose row is back in a non-empty id set, of
// this signed-in account (or of none), judged by the first list entry of its id.
TEST(PullRules, DetachedBoardsResumeOnlyWhenTheirOwnRowIsBack) {
    auto b = [](std::string id, std::optional<std::string> cloud,
                std::optional<std::string> user = std::nullopt) {
        model::Board x;
        x.id = std::move(id);
        x.cloud_id = std::move(cloud);
        x.user_id = std::move(user);
        return x;
    };
    // "twice" is listed two times: its first entry has cloud id "c5", which is not in the set, and
    // its second has "c1", which is. The first one decides, so "twice" stays detached.
    const std::vector<model::Board> boards = {
        b("back", "c1"),          b("mine", "c2", "u1"), b("theirs", "c3", "u2"), b("gone", "c4"),
        b("local", std::nullopt), b("twice", "c5"),      b("twice", "c1"),
    };
    const std::set<std::string> ids = {"c1", "c2", "c3"};
    const std::vector<std::string> detached = {"back",  "mine",  "theirs",  "gone",
                                               "local", "twice", "missing", "back"};
    struct Case {
        const char* what;
        std::set<std::string> cloud_ids;
        std::optional<std::string> user;
        std::vector<std::string> cleared;
    };
    // "local" (no cloud id) and "missing" (no list entry) are returned in every case, since they
    // have no row to wait for. The others need a signed-in user and their row in the set: "theirs"
    // fails on the account and "gone" on the row. Even "back", which has no user of its own, stays
    // detached when nobody is signed in, and an empty user id counts as nobody. A repeated id is
    // returned once per occurrence.
    const Case cases[] = {
        {"signed in", ids, "u1", {"back", "mine", "local", "missing", "back"}},
        {"signed out", ids, std::nullopt, {"local", "missing"}},
        {"empty user id", ids, "", {"local", "missing"}},
        {"empty id set", {}, "u1", {"local", "missing"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_reattached_boards(boards, detached, c.cloud_ids, c.user), c.cleared) << c.what;

    // Every occurrence goes; the file is saved even when none did; an unreadable file is an
    // error and stays as it was.
    tobrel::testing::TempDir tmp;
    const fs::path file = tmp / "sync-state.json";
    sync_state::SyncState state;
    state.deviceId = "d";
    state.cloudDetachedBoardIds = detached;
    ASSERT_TRUE(sync_state::save_sync_state(file, state).ok());
    // The count is of removed entries, not of ids asked for: "back" is stored twice and "local"
    // once, which makes 3. The remaining ids keep their order.
    EXPECT_EQ(clear_cloud_detached_ids(file, {"back", "local"}).value(), 3u);
    EXPECT_EQ(sync_state::load_sync_state(file)->cloudDetachedBoardIds,
              (std::vector<std::string>{"mine", "theirs", "gone", "twice", "missing"}));
    EXPECT_EQ(clear_cloud_detached_ids(file, {"none"}).value(), 0u);
    tobrel::testing::write_file(file, "{broken");
    auto broken = clear_cloud_detached_ids(file, {"mine"});
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("Failed to parse sync-state.json"), std::string::npos) << broken.error();
    EXPECT_EQ(tobrel::testing::read_file(file), "{broken");
}

TEST(PullRules, SetAsideNeverReplacesAName) {
    tobrel::testing::TempDir tmp;
    const fs::path dir = tmp / "boards";
    fs::create_directories(dir);
    tobrel::testing::write_file(dir / "board-b1.json", "bytes");
    tobrel::testing::write_file(dir / "board-b1.json.corrupt-7", "taken");
    // The first candidate name, ending in ".corrupt-7", is taken, so a counter is added that
    // starts at 2.
    auto moved = set_aside_board_file(dir, "b1", 7);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->filename(), "board-b1.json.corrupt-7-2");
    EXPECT_EQ(tobrel::testing::read_file(*moved), "bytes");
    tobrel::testing::write_file(dir / "board-b1.json", "again");
    // The suffixes 3 to 8 join the plain name and the "-2" left by the first move, which makes all
    // eight candidates taken.
    for (int n = 3; n <= 8; ++n)
        tobrel::testing::write_file(dir / ("board-b1.json.corrupt-7-" + std::to_string(n)), "taken");
    auto full = set_aside_board_file(dir, "b1", 7);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "Failed to set aside board file b1: 8 candidate names were all taken");
    // When no name is free the board file stays where it is with its bytes unchanged, so a failed
    // call can be repeated.
    EXPECT_EQ(tobrel::testing::read_file(dir / "board-b1.json"), "again");
}

TEST(PullRules, ImageNamesOfStoragePaths) {
    EXPECT_EQ(local_image_name("u/b/a.png"), "a.png");
    // Empty and "." components and a trailing slash are skipped on the way to the last real name.
    EXPECT_EQ(local_image_name("u//./a.png/"), "a.png");
    // A path that ends in ".." or "." has no file name to offer, and the result is empty instead
    // of a name that would mean a directory.
    EXPECT_FALSE(local_image_name("u/b/.."));
    EXPECT_FALSE(local_image_name("u/b/."));
    model::BoardData doc;
    model::ImageElement a, b;
    a.src = "u/b/a.png";
    a.thumbnail_src = "u/b/a.png";
    b.src = "data:image/png;base64,xx";
    b.original_src = "u/b/orig.png";
    doc.elements = {a, b};
    // One path comes out of four fields: the source and thumbnail of the first image are the same
    // path and are listed once, an inline "data:" source is no storage path, and the original
    // source is not collected.
    EXPECT_EQ(board_image_paths(doc), (std::vector<std::string>{"u/b/a.png"}));
}

TEST(PullRules, SyncResultJson) {
    auto r = sync::new_sync_result();
    // The time is replaced by a fixed text so that the whole JSON can be compared as one string.
    r.syncedAt = "T";
    // Empty conflict and error lists are written as [], while an empty orphaned list is left out
    // altogether; the second comparison below shows that key once it has an entry.
    EXPECT_EQ(
        sync::serialize_sync_result(r),
        R"({"success":true,"syncedAt":"T","itemsSynced":0,"conflicts":[],"errors":[],"boardsDeleted":0,)"
        R"("boardsAutoDeleted":0,"autoDeleteOrphanedBoardsEnabled":false,"orphanCheckSkipped":false,"deferred":0})");
    // Without the last argument an error has severity "item" and the result still counts as a
    // success. Passing true, as done further down, makes it "fatal" and turns success off.
    sync::push_sync_item_error(r, "b", "board", "m");
    EXPECT_TRUE(r.success);
    // The fields are filled by position, so reordering the struct's members would silently change
    // what this test checks. The empty optionals have no key in the JSON, whereas the version -1
    // is written as it is.
    r.conflicts.push_back({"b", "both_modified", std::nullopt, -1, 2, std::nullopt, std::nullopt,
                           std::nullopt, "keep_both", std::nullopt});
    r.orphanedBoards.push_back({"o", "O", "c", std::nullopt});
    sync::push_sync_item_error(r, "", "task", "f", true);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(
        sync::serialize_sync_result(r),
        R"({"success":false,"syncedAt":"T","itemsSynced":0,"conflicts":[{"boardId":"b","type":"both_modified",)"
        R"("localVersion":-1,"remoteVersion":2,"resolution":"keep_both"}],"errors":[{"itemId":"b","itemType":"board",)"
        R"("message":"m","severity":"item"},{"itemId":"","itemType":"task","message":"f","severity":"fatal"}],)"
        R"("orphanedBoards":[{"boardId":"o","boardName":"O","cloudId":"c"}],"boardsDeleted":0,"boardsAutoDeleted":0,)"
        R"("autoDeleteOrphanedBoardsEnabled":false,"orphanCheckSkipped":false,"deferred":0})");
}

TEST(PullRules, RedactedTextsAndDurations) {
    // The query is cut from the "?" up to white space or a closing bracket, so the bracket
    // survives. The scheme is matched in either case, "x.com/?z" is untouched because it has no
    // scheme, and the line break becomes a space to keep the text on one line.
    EXPECT_EQ(
        sync::redact_error_text(
            "https://x/y?sig=1 and (http://a/b?c)\nend HTTP://H/p?q x.com/?z https://n/p"),
        "https://x/y?<redacted> and (http://a/b?<redacted>) end HTTP://H/p?<redacted> x.com/?z https://n/p");
    // Exactly 200 characters pass unchanged; from there on the text is cut to 200 and the mark is
    // added on top of them.
    EXPECT_EQ(sync::redact_error_text(std::string(250, 'a')), std::string(200, 'a') + "... (truncated)");
    EXPECT_EQ(sync::redact_error_text(std::string(200, 'a')), std::string(200, 'a'));
    // 150 two-byte characters are 300 bytes but only 150 characters. They come back whole, so the
    // limit counts characters and not bytes.
    std::string wide;
    for (int i = 0; i < 150; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(sync::redact_error_text(wide), wide);
    EXPECT_EQ(sync::format_sync_duration(59), "59s");
    EXPECT_EQ(sync::format_sync_duration(61), "1m 1s");
    // Only the two largest units are shown, and a zero in the second is still written. 3725
    // seconds are 1 h 2 min 5 s, and the 5 seconds are dropped.
    EXPECT_EQ(sync::format_sync_duration(3600), "1h 0m");
    EXPECT_EQ(sync::format_sync_duration(3725), "1h 2m");
}

TEST(PullRules, OutcomeLogSegments) {
    auto logs = tobrel::testing::capture_logs();
    auto r = sync::new_sync_result();
    // The first error has no item id, which the log shows as "-". All seven are item errors, so
    // the result still says success, yet the outcome is logged as a failed attempt. Five are
    // spelled out and the other two are counted.
    for (int i = 0; i < 7; ++i)
        sync::push_sync_item_error(r, i == 0 ? "" : "b" + std::to_string(i), "board", "m\nx");
    sync::log_sync_outcome("full sync", r);
    EXPECT_EQ(
        logs->count(
            "Sync attempt failed (full sync): 7 error(s) [board=- type=board code=- msg=m x] [board=b1 "),
        1u);
    EXPECT_EQ(logs->count("(+2 more not shown)"), 1u);
    // The second failure in a row, this time a sync that gave no result at all. The logger keeps
    // the number of failures between calls, so the order of these calls matters: the first result
    // without errors reports 2.
    sync::log_sync_outcome("full sync", Result<sync::SyncResult>(fail("down")));
    sync::log_sync_outcome("full sync", sync::new_sync_result());
    EXPECT_EQ(
        logs->count("Sync recovered (full sync) after 2 failed attempt(s); the first failure was 0s earlier"),
        1u);
    // The recovery reset the failure count, so another good sync adds no second message.
    sync::log_sync_outcome("full sync", sync::new_sync_result());
    EXPECT_EQ(logs->count("Sync recovered"), 1u);
}

namespace {

// The board starts out synced and without a placement mark, with its id as its name.
model::Board keyed(std::string id, std::optional<std::string> key, std::optional<std::string> parent = {}) {
    model::Board b;
    b.id = std::move(id);
    b.name = b.id;
    b.synced = true;
    b.sort_key = std::move(key);
    b.parent_id = std::move(parent);
    return b;
}

CloudBoard key_row(std::string id, std::optional<std::string> key) {
    CloudBoard r;
    r.id = std::move(id);
    r.sort_key = std::move(key);
    return r;
}

// The lookup is dereferenced unchecked: the id has to be in the list, and the reference is valid
// only while the list is not changed.
const model::Board& at(const storage::BoardList& l, std::string_view id) {
    return *storage::find_board(l.boards, id);
}

} // namespace

TEST(PullRules, CloudSortKeysKeepUnpushedPlacements) {
    // This flag is a global shared by the tests in the process, and one below turns it on, so it
    // is set before the keys are applied.
    BOARDS_SORT_KEY_MISSING = false;
    storage::BoardList l;
    l.boards = {keyed("pending_other", "a1"), keyed("pending_same", "a2"),   keyed("plain", "a3"),
                keyed("mine_unkeyed", "a4"),  keyed("theirs_unkeyed", "a5"), keyed("by_cloud_id", "a6")};
    l.boards[0].placement_pending = true;
    l.boards[1].placement_pending = true;
    l.boards[3].user_id = "me";
    l.boards[4].user_id = "them";
    l.boards[5].cloud_id = "c6";
    const std::vector<CloudBoard> rows = {key_row("pending_other", "Zz"),
                                          key_row("pending_same", "a2"),
                                          key_row("plain", "b00"),
                                          key_row("mine_unkeyed", std::nullopt),
                                          key_row("theirs_unkeyed", std::nullopt),
                                          key_row("c6", "a7")};
    // The third argument, false, means that no order is adopted, and the call then returns false
    // even though keys were applied.
    auto result = sync::new_sync_result();
    EXPECT_FALSE(apply_cloud_sort_keys(l, rows, false, "me", result));
    struct Want {
        const char* id;
        const char* key;
        std::optional<bool> pending;
    };
    // A pending board keeps "a1" against a different cloud key, while an equal key confirms "a2"
    // and clears the mark. A row without a key leaves the local one standing, but only the user's
    // own board is marked to be sent. The last row is matched by cloud id, not by board id.
    for (const Want& w : std::vector<Want>{{"pending_other", "a1", true},
                                           {"pending_same", "a2", std::nullopt},
                                           {"plain", "b00", std::nullopt},
                                           {"mine_unkeyed", "a4", true},
                                           {"theirs_unkeyed", "a5", std::nullopt},
                                           {"by_cloud_id", "a7", std::nullopt}}) {
        EXPECT_EQ(at(l, w.id).sort_key, w.key) << w.id;
        EXPECT_EQ(at(l, w.id).placement_pending, w.pending) << w.id;
    }
    // Only the two boards whose key really changed count, "plain" and "by_cloud_id"; confirming an
    // equal key does not.
    EXPECT_EQ(result.itemsSynced, 2u);
    EXPECT_TRUE(result.errors.empty());

    // A key the rule refuses (another client's) skips that board only: it keeps its local place
    // and the other keys apply, with no error for the pull.
    for (const std::string bad_key : {std::string("not a key!"), std::string(150, '!')}) {
        // A copy of the list as the first call left it, so "by_cloud_id" stands at "a7" and must
        // still be there after the refusal.
        auto l2 = l;
        auto bad = sync::new_sync_result();
        EXPECT_FALSE(
            apply_cloud_sort_keys(l2, {key_row("plain", "a8"), key_row("c6", bad_key)}, false, "me", bad));
        EXPECT_EQ(at(l2, "plain").sort_key, "a8");
        EXPECT_EQ(at(l2, "by_cloud_id").sort_key, "a7");
        EXPECT_EQ(at(l2, "by_cloud_id").placement_pending, std::nullopt);
        EXPECT_EQ(bad.itemsSynced, 1u);
        EXPECT_TRUE(bad.errors.empty());
    }
}

TEST(PullRules, BoardOrderAdoptionKeysUnkeyedRunsBetweenTheirNeighbours) {
    BOARDS_SORT_KEY_MISSING = false;
    struct Case {
        const char* what;
        std::vector<CloudBoard> rows;
        std::function<void(const storage::BoardList&)> check;
    };
    const std::vector<Case> cases = {
        {"between a0 and a2",
         {key_row("A", "a0"), key_row("C", "a2")},
         [](const storage::BoardList& l) {
             // "B" has no cloud key but sits between "A" and "C" in the list, so its new key falls
             // strictly between theirs and is marked as pending.
             EXPECT_GT(*at(l, "B").sort_key, "a0");
             EXPECT_LT(*at(l, "B").sort_key, "a2");
             EXPECT_EQ(at(l, "B").placement_pending, true);
             EXPECT_EQ(at(l, "A").sort_key, "a0");
         }},
        {"neighbours out of order: above the lower only",
         {key_row("A", "a2"), key_row("C", "a0")},
         [](const storage::BoardList& l) { EXPECT_GT(*at(l, "B").sort_key, "a2"); }},
        {"no cloud keys: every board keyed in its order",
         {},
         [](const storage::BoardList& l) {
             // Keys are handed out in the order of the list within a folder. The board in the
             // other folder is keyed as well, but the one that belongs to another user is left
             // without a key even though it shares the folder.
             EXPECT_LT(*at(l, "A").sort_key, *at(l, "B").sort_key);
             EXPECT_LT(*at(l, "B").sort_key, *at(l, "C").sort_key);
             for (const auto* id : {"A", "B", "C"})
                 EXPECT_EQ(at(l, id).placement_pending, true) << id;
             EXPECT_EQ(at(l, "other_folder").placement_pending, true);
             EXPECT_EQ(at(l, "theirs").sort_key, std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        storage::BoardList l;
        l.boards = {keyed("A", std::nullopt, "f"), keyed("B", std::nullopt, "f"),
                    keyed("C", std::nullopt, "f"), keyed("other_folder", std::nullopt, "g"),
                    keyed("theirs", std::nullopt, "f")};
        l.boards[4].user_id = "them";
        auto result = sync::new_sync_result();
        // True reports that the adoption was carried out, in contrast to the case without the
        // column below.
        EXPECT_TRUE(apply_cloud_sort_keys(l, c.rows, true, "me", result)) << c.what;
        c.check(l);
        EXPECT_TRUE(result.errors.empty()) << c.what;
    }

    // A database without the column: no key applied and the adoption not done.
    BOARDS_SORT_KEY_MISSING = true;
    auto logs = tobrel::testing::capture_logs();
    storage::BoardList l;
    l.boards = {keyed("A", std::nullopt)};
    auto result = sync::new_sync_result();
    EXPECT_FALSE(apply_cloud_sort_keys(l, {key_row("A", "a0")}, true, "me", result));
    // Even a key that the row does carry is ignored while the flag is set.
    EXPECT_EQ(at(l, "A").sort_key, std::nullopt);
    EXPECT_EQ(logs->count("Could not adopt cloud board order (will retry next pull): this database has no "
                          "boards.sort_key column yet"),
              1u);
    // Put back so that the setting does not leak into tests that run later in the same process.
    BOARDS_SORT_KEY_MISSING = false;
}

// The full sync takes the pull's base as the list as read only while no commit replaced it.
TEST(PullRules, ACommitThatMergesCountsItsBaseReplaced) {
    tobrel::testing::TempDir tmp;
    storage::DataArea area{tmp.path(), std::nullopt};
    storage::BoardList base;
    model::Board b;
    b.id = "b1";
    b.name = "One";
    base.boards.push_back(b);
    // The counter belongs to the thread and may already be above zero from earlier commits, so
    // only differences from this value are checked.
    const std::uint64_t before = base_replacements_on_this_thread();
    ASSERT_TRUE(commit_merged_board_list(area, base, storage::BoardList(base)).ok());
    EXPECT_EQ(base_replacements_on_this_thread(), before) << "an unchanged list is no commit";
    storage::BoardList working = base;
    working.boards[0].name = "Renamed";
    ASSERT_TRUE(commit_merged_board_list(area, base, working).ok());
    EXPECT_EQ(base_replacements_on_this_thread(), before + 1);
    // The commit also writes the new list back into the caller's base, so the next commit is
    // compared with what was just stored and not with the starting list.
    EXPECT_EQ(base.boards.at(0).name, "Renamed");
    working.boards[0].name = "Again";
    ASSERT_TRUE(commit_merged_board_list(area, base, std::move(working)).ok());
    EXPECT_EQ(base_replacements_on_this_thread(), before + 2);
}

// What a device may write of a cloud board: the rows it leaves out are named (the kinds it does not
// know, rows the fetch could not read, ids kept in the cloud by its saves), and a board with more
// elements than a local board may hold is refused by name and count, never cut.
TEST(PullRules, CloudBoardDocumentKeepsWhatItLeavesOutAndRefusesACutCopy) {
    CloudBoard board;
    board.id = "b1";
    board.name = "Big";
    board.updated_at = "2026-01-01T00:00:00+00:00";
    // Three rows for three outcomes: a plain note, a kind that is not known here, and a version
    // one past the 32-bit range. The last list holds the id that was already unreadable at the
    // fetch.
    cloud::BoardData fetched{board,
                             {row("n1", "note", "{}"), row("st", "sticker", R"({"emoji":"*"})"),
                              row("n2", "note", "{}", 2'147'483'648)},
                             {"nan1"}};
    auto doc = cloud_board_document(fetched);
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_EQ(doc->doc.elements.size(), 1u);
    EXPECT_EQ(doc->doc.elements[0].id(), "n1");
    // Ids from the fetch come first, followed by the rows the conversion refused, in row order.
    EXPECT_EQ(doc->kept_ids, (std::vector<std::string>{"nan1", "st", "n2"}));

    // Both sides of the boundary: 10000 elements are accepted in full and 10001 are refused, with
    // no document at all.
    for (const std::size_t n : {storage::MAX_ELEMENTS_PER_BOARD, storage::MAX_ELEMENTS_PER_BOARD + 1}) {
        SCOPED_TRACE(n);
        cloud::BoardData many{board, {}, {}};
        for (std::size_t i = 0; i < n; ++i)
            many.elements.push_back(row("e" + std::to_string(i), "note", "{}"));
        auto r = cloud_board_document(many);
        if (n == storage::MAX_ELEMENTS_PER_BOARD) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->doc.elements.size(), n);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(),
                      "Board \"Big\" (b1) has 10001 elements in the cloud, more than the 10000 a board "
                      "can hold on this device; its copy here is left as it was");
        }
    }
}
