// The board commands through the dispatcher by name with JSON arguments, as the page calls them,
// against real files in a temporary data directory.
#include "app/command_dispatcher.h"
#include "command_fixture.h"
#include "core/kept_buffers.h"
#include "model/board_data.h"
#include "model/element_records.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/element_cache.h"
#include "storage/registries.h"
#include "storage/store.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace json = tobrel::json;
using tobrel::app::Reply;
using tobrel::app::Request;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// Extra members are spliced in after content, so extra must be empty or start with a comma. No
// syncVersion or synced is given, which lets tests see what a save puts there.
std::string note(const std::string& id, double x = 0, const std::string& extra = "") {
    return R"({"type":"note","id":")" + id + R"(","x":)" + json::float_text(x) +
           R"(,"y":0,"width":100,"height":50,"rotation":0,"zIndex":1,"title":"t","content":"c")" + extra +
           "}";
}

// Extra members go after syncVersion and need their own leading comma. Tests raise the version to
// make one copy newer than another.
std::string board_record(const std::string& id, int version = 1, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","name":"Board","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-02T00:00:00+00:00","syncVersion":)" +
           std::to_string(version) + extra + "}";
}

// A board file of `n` notes in the compact form, x written as i followed by `x_fraction`.
std::string compact_notes_board(const std::string& id, int n, const std::string& x_fraction) {
    std::string elements = "[";
    // x is put together as text: i = 3 with .25 gives 3.25, and an empty fraction gives the whole
    // number 3. The backslashes in content are JSON escapes, since the C++ literal is raw.
    for (int i = 0; i < n; ++i)
        elements +=
            (i ? "," : "") + std::string(R"({"type":"note","id":"n)") + std::to_string(i) + R"(","x":)" +
            std::to_string(i) + x_fraction +
            R"(,"y":-2,"width":10,"height":10,"zIndex":1,"title":"t","content":"c\u00e9\n","syncVersion":4,"synced":true})";
    return R"({"board":)" + board_record(id) + R"(,"elements":)" + elements + "]}";
}

std::string elements_json(int n, const std::string& prefix = "e") {
    std::string out = "[";
    // x wraps at 1000, so even 10001 elements stay inside the allowed range and only their count
    // can be at fault.
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + note(prefix + std::to_string(i), i % 1000);
    return out + "]";
}

// Adds the JSON arguments and paths the tests share. ok and err each send a command by name and
// give back the reply's body or its error text. Elements, ids and viewport are passed as JSON
// source, not as values. patch only builds the arguments and sends nothing, unlike save, which
// sends the command and returns its answer.
struct BoardCommands : tobrel::testing::StorageCommandFixture {
    Reply call(const std::string& name, const std::string& args) {
        return tobrel::testing::call_command(*d, name, args);
    }
    std::string ok(const std::string& name, const std::string& args) {
        return tobrel::testing::ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args) {
        return tobrel::testing::error_text(*d, name, args);
    }
    // The area of a signed-out session. Tests that sign in as u1 work under app/users/u1 and build
    // those paths themselves, because area() and board_file() do not follow the user.
    fs::path area() const { return tmp / "app" / "local"; }
    fs::path board_file(const std::string& id) const { return area() / "boards" / ("board-" + id + ".json"); }
    std::string save(const std::string& id, const std::string& elements, int version = 1,
                     const std::string& extra = "") {
        return ok("save_board", R"({"boardData":{"board":)" + board_record(id, version, extra) +
                                    R"(,"elements":)" + elements + "}}");
    }
    std::string patch(const std::string& board, const std::string& changed, const std::string& removed,
                      const std::string& viewport = "null") {
        return R"({"board":)" + board + R"(,"changed":)" + changed + R"(,"removedIds":)" + removed +
               R"(,"viewport":)" + viewport + "}";
    }
    json::Value file_json(const fs::path& p) { return json::parse(read_file(p)).value(); }
    std::vector<std::string> element_ids(const fs::path& p) {
        std::vector<std::string> ids;
        const json::Value doc = file_json(p);
        for (const auto& e : doc.find("elements")->as_array())
            ids.push_back(e.find("id")->as_string());
        return ids;
    }
};

TEST_F(BoardCommands, PatchOfALargeOpenedBoardWritesAtomicallyWithoutReadingTheFile) {
    ASSERT_EQ(save("big", elements_json(10000)), "true");
    ASSERT_TRUE(call("get_board", R"({"boardId":"big"})").ok);
    const fs::path file = board_file("big");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Any open or read of the current file would show up here.
    const int ino = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(ino, 0);
    // The watch belongs to the inode, not the path, so it observes the file as it was before the
    // save; the new file put in its place is not watched. It is set after get_board so that
    // opening the board cannot count.
    ASSERT_GE(inotify_add_watch(ino, file.c_str(), IN_OPEN | IN_ACCESS), 0);
    EXPECT_EQ(ok("save_elements_patch", patch(board_record("big"), "[" + note("e5000", 4242) + "]", "[]")),
              "true");
    char buf[4096];
    const ssize_t got = ::read(ino, buf, sizeof buf);
    for (ssize_t off = 0; off < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Other events are allowed: when the replaced inode goes away the kernel queues IN_IGNORED
        // for its watch, without having been asked for it.
        EXPECT_EQ(ev->mask & (IN_OPEN | IN_ACCESS), 0u) << "the board file was read by the patch save";
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    ::close(ino);

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A different inode shows that a new file was moved into place; writing into the old one would
    // have kept its number.
    EXPECT_NE(before.st_ino, after.st_ino);
    for (const auto& name : tobrel::testing::list_dir(file.parent_path()))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    const auto doc = file_json(file);
    const auto& elements = doc.find("elements")->as_array();
    ASSERT_EQ(elements.size(), 10000u);
    // The patched element keeps its place at index 5000 and takes the new x; it was sent without
    // synced and is stored as false.
    EXPECT_EQ(elements[5000].find("id")->as_string(), "e5000");
    EXPECT_EQ(elements[5000].find("x")->as_double(), 4242);
    EXPECT_FALSE(elements[5000].find("synced")->as_bool());
}

TEST_F(BoardCommands, ForeignNewerFileIsNotOverwritten) {
    ASSERT_EQ(save("b", "[" + note("n1") + "]", 3), "true");
    // Another writer replaces the file with a newer version: the save answers false, writes nothing.
    const std::string foreign = R"({"board":)" + board_record("b", 9) + R"(,"elements":[]})";
    write_file(board_file("b"), foreign);
    const std::string list_before = read_file(area() / "boards.json");
    EXPECT_EQ(ok("save_elements_patch", patch(board_record("b", 3), "[" + note("n1", 5) + "]", "[]")),
              "false");
    EXPECT_EQ(read_file(board_file("b")), foreign);
    EXPECT_EQ(read_file(area() / "boards.json"), list_before);
    // After the refusal the baseline holds the foreign version 9 and no stamp for that file.
    EXPECT_EQ(tobrel::storage::board_baseline_of("b")->stamp, std::nullopt);
    EXPECT_EQ(tobrel::storage::board_baseline_of("b")->sync_version, 9);

    // A foreign file with a lower version is replaced.
    write_file(board_file("c"), R"({"board":)" + board_record("c", 2) + R"(,"elements":[]})");
    // The foreign file has version 2 and the save brings 4, so this one goes through.
    EXPECT_EQ(save("c", "[" + note("n1") + "]", 4), "true");
    EXPECT_EQ(element_ids(board_file("c")), std::vector<std::string>{"n1"});
}

TEST_F(BoardCommands, ForeignRewriteWithRestoredTimeAndSizeIsSeen) {
    ASSERT_EQ(save("restored", "[" + note("n1") + "]", 3), "true");
    ASSERT_TRUE(call("get_board", R"({"boardId":"restored"})").ok); // keeps the stamp of the file it read
    const fs::path file = board_file("restored");
    const std::string opened = read_file(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Another tool writes version 9 with the same length, in place and by rename, then sets the
    // old modification time back.
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "rewritten in place" : "replaced by rename");
        std::string foreign = opened;
        const auto at = foreign.find("\"syncVersion\":3");
        ASSERT_NE(at, std::string::npos);
        // The key with its quotes takes 13 characters and the colon one, so offset 14 is the
        // digit. Swapping 3 for 9 keeps the length, which the size check below depends on.
        foreign[at + 14] = '9';
        if (in_place) {
            // r+ opens without truncating, so the bytes are overwritten in the same inode. The
            // other branch goes through a second file and gives the path a new inode.
            FILE* f = std::fopen(file.c_str(), "r+");
            ASSERT_NE(f, nullptr);
            std::fwrite(foreign.data(), 1, foreign.size(), f);
            std::fclose(f);
        } else {
            write_file(file.string() + ".other", foreign);
            fs::rename(file.string() + ".other", file);
        }
        // Both times go back to the values seen before the rewrite. The inode's change time cannot
        // be set this way, so it still moves, while size and modification time tell nothing.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        // Guards the set-up: if the size or the time differed, the save could notice the rewrite
        // by them and the test would prove less.
        ASSERT_EQ(now.st_size, st.st_size);
        ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);

        EXPECT_EQ(
            ok("save_elements_patch", patch(board_record("restored", 3), "[" + note("n1", 5) + "]", "[]")),
            "false");
        EXPECT_EQ(read_file(file), foreign);
        // Back to the opened state for the next row.
        write_file(file, opened);
        // Opening again makes the store take in the restored file, and the new stat supplies the
        // times that the next row puts back.
        ASSERT_TRUE(call("get_board", R"({"boardId":"restored"})").ok);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
    }
}

TEST_F(BoardCommands, LimitsRefuseWholeSavesAndWriteNothing) {
    EXPECT_EQ(err("save_elements_patch", patch(board_record("p"), elements_json(10001), "[]")),
              "Board has 10001 elements, above the maximum of 10000");
    EXPECT_FALSE(fs::exists(board_file("p")));

    std::string ten = "[";
    // Only n7 is out of range. One bad element among ten refuses the whole save, with its id and
    // value in the message.
    for (int i = 0; i < 10; ++i)
        ten += (i ? "," : "") + note("n" + std::to_string(i), i == 7 ? 200000.5 : 0);
    ten += "]";
    EXPECT_EQ(
        err("save_board", R"({"boardData":{"board":)" + board_record("w") + R"(,"elements":)" + ten + "}}"),
        "Element 'n7': x value 200000.5 is out of range (must be between -200000 and 200000)");
    EXPECT_FALSE(fs::exists(board_file("w")));
    EXPECT_FALSE(fs::exists(area() / "boards.json"));

    EXPECT_EQ(err("save_board", R"({"boardData":{"board":)" + board_record("a/b") + R"(,"elements":[]}})"),
              "Invalid board ID format");
    // rfind with position 0 matches at the start or not at all, so a result of 0 means the message
    // begins with this prefix; what follows it is left open.
    EXPECT_EQ(err("save_board", R"({"boardData":5})")
                  .rfind("invalid args `boardData` for command `save_board`: ", 0),
              0u);
}

TEST_F(BoardCommands, MergeTable) {
    // base lists the ids saved before the patch, and an empty one means the board has no file yet.
    // changed, removed and viewport go into the patch arguments as JSON source; expected is the
    // order of ids in the file afterwards.
    struct Case {
        const char* name;
        std::vector<std::string> base;
        std::string changed, removed, viewport;
        std::vector<std::string> expected;
        bool has_viewport;
    };
    // Removal beats change: b and n are both changed and removed, so a alone is left. A repeated
    // new id keeps the place of its first appearance and the content of its last: n(1), m, n(2)
    // after a gives a, n, m with n at x 2. Removing an id that is not there, such as y, is no
    // error.
    const std::vector<Case> cases = {
        {"changed and removed together",
         {"a", "b"},
         "[" + note("b", 1) + "," + note("n", 2) + "]",
         R"(["b","n"])",
         R"({"zoom":1,"panX":0,"panY":0})",
         {"a"},
         true},
        {"duplicate new id kept once, later wins",
         {"a"},
         "[" + note("n", 1) + "," + note("m") + "," + note("n", 2) + "]",
         "[]",
         "null",
         {"a", "n", "m"},
         false},
        {"empty patch still writes",
         {"a", "b"},
         "[]",
         "[]",
         R"({"zoom":2,"panX":3,"panY":4})",
         {"a", "b"},
         true},
        {"no base: only the changed", {}, "[" + note("x") + "]", R"(["y"])", "null", {"x"}, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string id = "m" + std::to_string(i++);
        if (!c.base.empty()) {
            std::string base = "[";
            for (std::size_t k = 0; k < c.base.size(); ++k)
                base += (k ? "," : "") + note(c.base[k]);
            ASSERT_EQ(save(id, base + "]"), "true") << c.name;
        }
        ASSERT_EQ(ok("save_elements_patch", patch(board_record(id), c.changed, c.removed, c.viewport)),
                  "true")
            << c.name;
        EXPECT_EQ(element_ids(board_file(id)), c.expected) << c.name;
        const auto doc = file_json(board_file(id));
        // The base saves carry no viewport, so the member can only come from the patch; a null
        // viewport adds none.
        EXPECT_EQ(doc.find("viewport") != nullptr, c.has_viewport) << c.name;
        if (std::string(c.name).rfind("duplicate", 0) == 0) {
            EXPECT_EQ(doc.find("elements")->as_array()[1].find("x")->as_double(), 2);
        }
    }
}

TEST_F(BoardCommands, ListOwnedFieldsSurviveAStaleEditorCopy) {
    ASSERT_EQ(save("b", "[]"), "true");
    // The sync assigns a cloud id and the placement a key meanwhile.
    auto list = json::parse(read_file(area() / "boards.json")).value();
    auto& entry = list.as_object()["boards"].as_array()[0].as_object();
    entry.set("cloudId", json::Value("cloud-1"));
    entry.set("sortKey", json::Value("a1"));
    entry.set("placementPending", json::Value(true));
    entry.set("isTemplate", json::Value(true));
    write_file(area() / "boards.json", json::to_pretty_text(list).value());

    // The editor's record has none of the four members set above; the list entry's own values have
    // to win over their absence.
    ASSERT_EQ(save("b", "[]", 1, R"(,"name":"Renamed")"), "true");
    auto after = json::parse(read_file(area() / "boards.json")).value();
    const auto& e = after.find("boards")->as_array()[0];
    EXPECT_EQ(e.find("cloudId")->as_string(), "cloud-1");
    EXPECT_EQ(e.find("sortKey")->as_string(), "a1");
    EXPECT_TRUE(e.find("isTemplate")->as_bool());
    const auto file = file_json(board_file("b"));
    // cloudId is carried into the board file as well, while sortKey belongs to the list and stays
    // out of the file.
    EXPECT_EQ(file.find("board")->find("cloudId")->as_string(), "cloud-1");
    EXPECT_EQ(file.find("board")->find("sortKey"), nullptr);

    // Saying isTemplate false drops it from the entry; the same save again leaves the list alone.
    ASSERT_EQ(save("b", "[]", 1, R"(,"isTemplate":false)"), "true");
    after = json::parse(read_file(area() / "boards.json")).value();
    EXPECT_EQ(after.find("boards")->as_array()[0].find("isTemplate"), nullptr);
    // An unchanged modification time shows that the repeated save did not write boards.json again;
    // comparing the text would not tell, as a rewrite could give the same bytes.
    const auto stamp = fs::last_write_time(area() / "boards.json");
    ASSERT_EQ(save("b", "[]", 1, R"(,"isTemplate":false)"), "true");
    EXPECT_EQ(fs::last_write_time(area() / "boards.json"), stamp);
}

TEST_F(BoardCommands, BoardListFailuresNeverReplaceTheList) {
    fs::create_directories(area());
    write_file(area() / "boards.json", "{broken");
    // A list that can be read but not parsed fails the save late, after the board file is written.
    // That file is what lets list_boards find the board below.
    EXPECT_EQ(err("save_board", R"({"boardData":{"board":)" + board_record("b") + R"(,"elements":[]}})")
                  .rfind("Failed to parse boards.json: ", 0),
              0u);
    EXPECT_TRUE(fs::exists(board_file("b"))); // the board file is written, the list kept
    EXPECT_EQ(read_file(area() / "boards.json"), "{broken");
    // Listing mends it instead: the broken list is kept aside and the board file listed.
    auto listed = json::parse(ok("list_boards", "{}"));
    ASSERT_TRUE(listed && listed->is_array() && listed->as_array().size() == 1u);
    EXPECT_EQ(listed->as_array()[0].find("id")->as_string(), "b");
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(area()))
        if (e.path().filename().string().starts_with("boards.json.unreadable-"))
            kept += read_file(e.path()) == "{broken";
    EXPECT_EQ(kept, 1u);

    fs::remove(area() / "boards.json");
    fs::create_symlink(area() / "boards.json", area() / "boards.json"); // status fails with ELOOP
    EXPECT_EQ(err("save_board", R"({"boardData":{"board":)" + board_record("c") + R"(,"elements":[]}})")
                  .rfind("Failed to read boards.json: ", 0),
              0u);
    // Unlike the parse failure, an unreadable list stops the save before the board file is
    // written.
    EXPECT_FALSE(fs::exists(board_file("c")));
    // Listing mends only broken text; a list it cannot read at all is reported as an error.
    EXPECT_EQ(err("list_boards", "{}").rfind("Failed to read boards.json: ", 0), 0u);
}

TEST_F(BoardCommands, GetBoardAnswersAndMigratesOnce) {
    EXPECT_EQ(ok("list_boards", "{}"), "[]");
    EXPECT_EQ(err("get_board", R"({"boardId":"x"})"), "Board not found: x");
    EXPECT_EQ(err("get_board", R"({"boardId":""})"), "board ID cannot be empty");
    EXPECT_EQ(err("get_board", R"({"boardId":"a/b"})"), "Invalid board ID format");
    EXPECT_FALSE(fs::exists(area() / "boards.json"));

    fs::create_directories(area() / "boards");
    // A document that is itself an array has no elements member, so it gets the message for that
    // and not a type error.
    write_file(board_file("arr"), "[]");
    EXPECT_EQ(err("get_board", R"({"boardId":"arr"})"), "Board file missing elements field");
    write_file(board_file("obj"), R"({"board":{},"elements":{}})");
    EXPECT_EQ(err("get_board", R"({"boardId":"obj"})"), "Board elements must be an array");
    // Refused for being a link; the message differs from the one for a missing board.
    fs::create_symlink(board_file("loop"), board_file("loop"));
    EXPECT_EQ(err("get_board", R"({"boardId":"loop"})"),
              "Board file board-loop.json is a symbolic link, which is not followed");

    write_file(
        board_file("old"),
        R"({"board":)" + board_record("old") +
            R"(,"elements":[{"type":"todo","id":"t1","x":0,"y":0,"width":10,"height":10,"zIndex":0,"content":"milk","completed":true,"zz":1}]})");
    const std::string answer = ok("get_board", R"({"boardId":"old"})");
    const auto v = json::parse(answer).value();
    const auto& todo = v.find("elements")->as_array()[0];
    ASSERT_NE(todo.find("items"), nullptr) << answer;
    EXPECT_EQ(todo.find("items")->as_array()[0].find("text")->as_string(), "milk");
    EXPECT_TRUE(todo.find("items")->as_array()[0].find("completed")->as_bool());
    const std::string rewritten = read_file(board_file("old"));
    EXPECT_NE(rewritten.find("\n  \"board\": {"), std::string::npos) << rewritten; // pretty, sorted keys
    EXPECT_NE(rewritten.find("\"zz\": 1"), std::string::npos);                     // unknown members stay
    // The upgrade counts as one edit. The second read below finds the items already there, so
    // text, file time and generation all stay as they are.
    EXPECT_EQ(tobrel::storage::edit_generation("old"), 1u);

    const auto stamp = fs::last_write_time(board_file("old"));
    EXPECT_EQ(ok("get_board", R"({"boardId":"old"})").find("\"items\""), answer.find("\"items\""));
    EXPECT_EQ(read_file(board_file("old")), rewritten);
    EXPECT_EQ(fs::last_write_time(board_file("old")), stamp);
    EXPECT_EQ(tobrel::storage::edit_generation("old"), 1u);
}

// Where the tag stands, whether the sync fields are there and a repeated key decide between the
// one-pass read and the generic path; the answer is the same document either way, and the file
// is rewritten only when the upgrade adds something.
TEST_F(BoardCommands, GetBoardReadsEveryElementFormAlike) {
    const std::string fields =
        R"("id":"n1","x":1.5,"y":0,"width":10,"height":10,"zIndex":0,"title":"t","content":"c")";
    const std::string current = R"({"type":"note",)" + fields + R"(,"syncVersion":4,"synced":true})";
    // rewritten says whether the read is expected to change the file. The answer is checked
    // against the reference board for all rows but unsynced. The array row gives the element as
    // positional values without member names.
    struct Case {
        const char* name;
        std::string element;
        bool rewritten;
    } cases[] = {
        {"first", current, false},
        {"last", "{" + fields + R"(,"syncVersion":4,"synced":true,"type":"note"})", false},
        {"twice", R"({"type":"note","type":"note",)" + fields + R"(,"syncVersion":4,"synced":true})", false},
        {"unsynced", R"({"type":"note",)" + fields + R"(,"syncVersion":4})", true},
        {"array", R"(["note","n1",1.5,0,10,10,0,0,null,null,"t","c",null,null,null,null,null,4,true])",
         false},
    };
    fs::create_directories(area() / "boards");
    write_file(board_file("ref"), R"({"board":)" + board_record("ref") + R"(,"elements":[)" + current + "]}");
    const std::string reference = ok("get_board", R"({"boardId":"ref"})");
    for (const auto& c : cases) {
        const std::string id = std::string("form-") + c.name;
        const std::string text = R"({"board":)" + board_record(id) + R"(,"elements":[)" + c.element + "]}";
        write_file(board_file(id), text);
        std::string answer = ok("get_board", R"({"boardId":")" + id + R"("})");
        // Replaces the first occurrence, the board's id, so that an answer can differ from the
        // reference only through the element's form.
        answer.replace(answer.find(id), id.size(), "ref");
        // A missing synced is read as false while the reference has true, so this row cannot match
        // it; gaining that member is also why its file is rewritten.
        if (std::string(c.name) == "unsynced")
            EXPECT_NE(answer.find(R"("syncVersion":4,"synced":false)"), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, reference) << c.name;
        EXPECT_EQ(read_file(board_file(id)) != text, c.rewritten) << c.name;
    }
}

// The reply is written into the spent buffer of the file's text: the same bytes as the document
// written anew, whether the file is the store's own text, smaller than the reply (whole numbers
// gain ".0") or larger (pretty).
TEST_F(BoardCommands, GetBoardReplyIsTheDocumentWrittenWhateverTheFilesSize) {
    // Whole x values with no fraction: the store writes them with .0, which makes its own text
    // longer than this one.
    const std::string tight = compact_notes_board("b", 3000, "");
    const auto doc = tobrel::model::parse_board_data(tight).value();
    const std::string own = tobrel::model::serialize_board_data(doc).value();
    // The two size checks make sure the three texts really fall below, at and above the reply's
    // size; otherwise a row would not test the case it is there for.
    ASSERT_GT(own.size(), tight.size());
    const std::string pretty = tobrel::model::serialize_board_data_pretty(doc).value();
    ASSERT_GT(pretty.size(), own.size());
    fs::create_directories(area() / "boards");
    for (const std::string* text : {&tight, &own, &pretty}) {
        write_file(board_file("b"), *text);
        // own is the document written from scratch, so a reply cut short or followed by leftovers
        // of the file's text would not match.
        EXPECT_EQ(ok("get_board", R"({"boardId":"b"})"), own) << text->size();
        EXPECT_EQ(read_file(board_file("b")), *text); // read, never rewritten
    }
}

// Large reads take their room from buffers kept after earlier ones: a text buffer that still
// holds other bytes, and the element list the cache dropped at the read before. The reply is the
// document's own bytes every time.
TEST_F(BoardCommands, GetBoardInKeptMemoryAnswersTheDocument) {
    const std::string text = compact_notes_board("b", 8000, ".25");
    // The kept buffers have a minimum size, and the file's text has to exceed it for this test to
    // reach them.
    ASSERT_GT(text.size(), tobrel::KeptBuffers<std::string>::MIN_BYTES);
    const std::string own =
        tobrel::model::serialize_board_data(tobrel::model::parse_board_data(text).value()).value();
    fs::create_directories(area() / "boards");
    write_file(board_file("b"), text);
    for (int round = 0; round < 3; ++round) {
        // Twice the text's length and full of closing braces, so bytes left behind from the
        // earlier use would show in the reply.
        std::string stale(text.size() * 2, '}');
        tobrel::kept_texts().give(std::move(stale));
        EXPECT_EQ(ok("get_board", R"({"boardId":"b"})"), own) << round;
        EXPECT_EQ(tobrel::kept_texts().size(), 0u) << "the read took the kept text";
        // From the second read on, the list the cache dropped is kept for the next one.
        if (round > 0)
            EXPECT_EQ(tobrel::model::kept_element_lists().size(), 1u) << round;
    }
}

TEST_F(BoardCommands, CreateBoards) {
    const auto first = json::parse(ok("create_board", R"({"name":" Moods "})")).value();
    // The blanks around the name are kept as typed, although a name made of blanks alone is
    // refused further down.
    EXPECT_EQ(first.find("name")->as_string(), " Moods ");
    EXPECT_EQ(first.find("id")->as_string().size(), 36u);
    EXPECT_EQ(first.find("sortKey")->as_string(), "a0");
    EXPECT_TRUE(first.find("placementPending")->as_bool());
    EXPECT_EQ(first.find("isTemplate"), nullptr);
    const auto list = json::parse(read_file(area() / "boards.json")).value();
    EXPECT_EQ(list.find("version")->as_string(), "0.5.0");
    EXPECT_EQ(list.find("boards")->as_array()[0].find("sortKey")->as_string(), "a0");
    const std::string id = first.find("id")->as_string();
    EXPECT_EQ(read_file(board_file(id)).find("sortKey"), std::string::npos);

    EXPECT_EQ(err("create_board", R"({"name":"   "})"), "Board name must be at least 1 character(s)");
    // Control characters (a tab, a line break, DEL, a C1 control) are refused in a new name.
    for (const char* name : {R"("a\tb")", R"("a\nb")", R"("a\u007fb")", R"("a\u0085b")"})
        EXPECT_EQ(err("create_board", std::string(R"({"name":)") + name + "}"),
                  "Board name cannot contain control characters")
            << name;
    // The request spells the no-break space as a JSON escape and the next line as a C++ one; both
    // mean U+00A0, which comes right after the C1 controls (U+0080 to U+009F) and is allowed.
    const auto other_scripts = json::parse(ok("create_board", R"({"name":"Ünïcode 名前\u00a0ok"})")).value();
    EXPECT_EQ(other_scripts.find("name")->as_string(), "Ünïcode 名前\u00a0ok");
    const auto templ = json::parse(ok("create_board", R"({"name":"T","isTemplate":true})")).value();
    EXPECT_TRUE(templ.find("isTemplate")->as_bool());
    EXPECT_EQ(templ.find("sortKey")->as_string(), "a0"); // templates order among templates
    EXPECT_EQ(
        json::parse(ok("create_board", R"({"name":"F","isTemplate":false})")).value().find("isTemplate"),
        nullptr);
}

TEST_F(BoardCommands, CreateWithElementsListsTheBoardOnlyWithThem) {
    // An import's board: made with its elements in one command, checked as a save checks them.
    const auto made =
        json::parse(ok("create_board", R"({"name":"Imported","elements":)" + elements_json(3, "p") + "}"))
            .value();
    const std::string id = made.find("id")->as_string();
    auto doc = json::parse(read_file(board_file(id))).value();
    ASSERT_EQ(doc.find("elements")->as_array().size(), 3u);
    // p0 to p2 keep the order they were sent in, and p0 is stored as not synced although the
    // request named no such member.
    EXPECT_EQ(doc.find("elements")->as_array()[2].find("id")->as_string(), "p2");
    EXPECT_FALSE(doc.find("elements")->as_array()[0].find("synced")->as_bool());
    EXPECT_NE(read_file(area() / "boards.json").find(id), std::string::npos);
    // A refused element makes no board at all: no file, no entry.
    const std::string before = read_file(area() / "boards.json");
    const std::string turned =
        R"({"type":"note","id":"x","x":0,"y":0,"width":100,"height":50,"rotation":400,)"
        R"("zIndex":1,"title":"t","content":"c"})";
    EXPECT_EQ(err("create_board", R"({"name":"Bad","elements":[)" + turned + "]}"),
              "Element 'x': rotation must be between 0 and 360");
    EXPECT_EQ(read_file(area() / "boards.json"), before);
    // The one file is that of the imported board above; the refused create added none, not even a
    // partial one.
    EXPECT_EQ(tobrel::testing::list_dir(area() / "boards").size(), 1u);
}

TEST_F(BoardCommands, CreateBesideKeylessBoardsKeysThemFirst) {
    // save_board lists a board without giving it a key, so k1 and k2 are in the list with none
    // when the create comes.
    ASSERT_EQ(save("k1", "[]"), "true");
    ASSERT_EQ(save("k2", "[]"), "true");
    const auto made = json::parse(ok("create_board", R"({"name":"New"})")).value();
    // The two keyless boards take a0 and a1 in list order first, so the new one gets a2 and sorts
    // after them.
    EXPECT_EQ(made.find("sortKey")->as_string(), "a2");
    const auto list = json::parse(read_file(area() / "boards.json")).value();
    std::vector<std::string> keys;
    for (const auto& b : list.find("boards")->as_array()) {
        keys.push_back(b.find("id")->as_string() + "=" + b.find("sortKey")->as_string());
        EXPECT_TRUE(b.find("placementPending")->as_bool());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"k1=a0", "k2=a1", made.find("id")->as_string() + "=a2"}));
}

TEST_F(BoardCommands, DeleteQueuesTheCloudDeleteOnceAndFirst) {
    ASSERT_EQ(save("gone", "[]"), "true");
    EXPECT_EQ(ok("delete_board", R"({"boardId":"gone"})"), "null");
    EXPECT_FALSE(fs::exists(board_file("gone")));
    EXPECT_EQ(ok("list_boards", "{}"), "[]");
    // A delete made while signed out queues no operation.
    EXPECT_TRUE(tobrel::sync_state::load_sync_state(area() / "sync-state.json")->pendingOperations.empty());

    ASSERT_TRUE(tobrel::storage::set_current_user("u1").ok());
    const fs::path user = tmp / "app" / "users" / "u1";
    // The board was never listed, yet the delete answers null and queues an operation for the id
    // as given. The second call adds no other, which leaves one.
    EXPECT_EQ(ok("delete_board", R"({"boardId":"never"})"), "null");
    EXPECT_EQ(ok("delete_board", R"({"boardId":"never"})"), "null");
    auto st = tobrel::sync_state::load_sync_state(user / "sync-state.json");
    ASSERT_EQ(st->pendingOperations.size(), 1u);
    EXPECT_EQ(st->pendingOperations[0].operationType, "delete");
    EXPECT_EQ(st->pendingOperations[0].targetType, "board");
    EXPECT_EQ(st->pendingOperations[0].targetId, "never");
    EXPECT_EQ(st->pendingOperations[0].boardId, std::nullopt);

    // A listed cloud id is the target, and the retry notes of the board go.
    ASSERT_EQ(ok("save_board", R"({"boardData":{"board":)" + board_record("c", 1, R"(,"cloudId":"cloud-9")") +
                                   R"(,"elements":[]}})"),
              "true");
    // Works on the state loaded above, with its queued delete still in it, and adds a failure
    // count for c and a quarantine of c and x. The id x is there to show that only c's notes are
    // dropped.
    st->boardMetadataFailureCounts["c"] = 2;
    st->quarantinedBoardIds = {"c", "x"};
    ASSERT_TRUE(tobrel::sync_state::save_sync_state(user / "sync-state.json", *st));
    EXPECT_EQ(ok("delete_board", R"({"boardId":"c"})"), "null");
    st = tobrel::sync_state::load_sync_state(user / "sync-state.json");
    // The new delete goes behind the earlier one. Its target is the cloud id from the list entry,
    // not the local id c.
    ASSERT_EQ(st->pendingOperations.size(), 2u);
    EXPECT_EQ(st->pendingOperations[1].targetId, "cloud-9");
    EXPECT_TRUE(st->boardMetadataFailureCounts.empty());
    EXPECT_EQ(st->quarantinedBoardIds, std::vector<std::string>{"x"});
}

TEST_F(BoardCommands, FailedQueueingLeavesTheBoardInPlace) {
    ASSERT_TRUE(tobrel::storage::set_current_user("u1").ok());
    const fs::path user = tmp / "app" / "users" / "u1";
    ASSERT_EQ(save("keep", "[]"), "true");
    fs::create_directories(user / "sync-state.json"); // unreadable as a file
    EXPECT_EQ(err("delete_board", R"({"boardId":"keep"})").rfind("Failed to read sync-state.json: ", 0), 0u);
    // Queueing comes before any removal, so when it fails the board's file and its entry are both
    // still there and the delete can be repeated. Removing first would lose the board here with no
    // cloud delete noted.
    EXPECT_TRUE(fs::exists(user / "boards" / "board-keep.json"));
    EXPECT_NE(read_file(user / "boards.json").find("\"keep\""), std::string::npos);
}

} // namespace

namespace {

TEST_F(BoardCommands, TwentyConcurrentCreatesAreAllListedWithDistinctKeys) {
    // The threads call create_board itself, past the dispatcher, and share one area by reference;
    // it outlives them because they are joined below. The index is captured by value, as the loop
    // goes on changing it.
    const auto area = tobrel::storage::resolve_data_area().value();
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back(
            [&area, i] { ASSERT_TRUE(tobrel::storage::create_board(area, "b" + std::to_string(i), {})); });
    for (auto& t : threads)
        t.join();
    const auto list = json::parse(read_file(area.boards_json())).value();
    std::set<std::string> keys;
    for (const auto& b : list.find("boards")->as_array())
        keys.insert(b.find("sortKey")->as_string());
    // Two creates that read the same list before either wrote it would lose an entry or share a
    // key. Counting the entries catches the first and the set of keys the second.
    EXPECT_EQ(list.find("boards")->as_array().size(), 20u);
    EXPECT_EQ(keys.size(), 20u);
}

} // namespace

// A board file holding an element of a kind this version does not know (a newer version wrote
// it): the board opens with the elements it knows, the page is told how many are not shown, and
// every write of the file (a whole save from the page, a patch, the cloud's copy) keeps that
// element exactly as the file had it, after the known ones.
TEST_F(BoardCommands, AnElementOfAnUnknownKindOpensTheBoardAndStaysThroughEverySave) {
    ASSERT_EQ(save("hb", "[" + note("n1") + "," + note("n2", 10) + "]"), "true");
    // The uneven spacing and the number 2.50 matter: parsing this and writing it again in either
    // of the store's forms would change the bytes, so finding it verbatim later means its text was
    // kept.
    const std::string holo = R"({ "type" : "hologram", "id":"h1", "depth": [1, 2.50, {"x":"y"}] })";
    std::string text = read_file(board_file("hb"));
    // The unknown element goes between n1 and n2, so the later order n1, n2, h1 shows that a save
    // moves it behind the known ones. The search relies on the saved file being compact.
    const auto at = text.find(R"(,{"type":"note","id":"n2")");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at, "," + holo);
    write_file(board_file("hb"), text);
    tobrel::storage::forget_board("hb"); // written where the store did not see it

    auto opened = json::parse(ok("get_board", R"({"boardId":"hb"})")).value();
    EXPECT_EQ(opened.find("elementsNotShown")->as_int(), 1);
    ASSERT_EQ(opened.find("elements")->as_array().size(), 2u);

    // The closing bracket after the element means it is the last in the array, and the exact text
    // before it means not a byte changed. The argument names the write in the trace, since three
    // of them share these checks.
    auto holds_it = [&](const char* after) {
        SCOPED_TRACE(after);
        const std::string now = read_file(board_file("hb"));
        EXPECT_NE(now.find(holo + "]"), std::string::npos) << now;
        EXPECT_EQ(element_ids(board_file("hb")), (std::vector<std::string>{"n1", "n2", "h1"}));
    };
    // The page's whole save: its document has no such element.
    opened.as_object().erase("elementsNotShown");
    std::string doc_text;
    json::Writer w(doc_text);
    w.value(opened);
    ASSERT_EQ(ok("save_board", R"({"boardData":)" + doc_text + "}"), "true");
    holds_it("a whole save");
    EXPECT_EQ(ok("save_elements_patch", patch(board_record("hb"), "[" + note("n1", 77) + "]", "[]")), "true");
    holds_it("a patch");
    auto file = tobrel::storage::read_board_file("hb");
    ASSERT_TRUE(file.ok()) << file.error();
    // Cleared so that the document passed on does not carry the element itself; the write then has
    // to recover it from what the store already has.
    file->kept_elements.clear();
    ASSERT_TRUE(tobrel::storage::write_board_from_cloud(area() / "boards", *file).ok());
    holds_it("the cloud's copy");
    // Reading once more reports the same count, so the saves neither lost the element nor doubled
    // it.
    EXPECT_EQ(json::parse(ok("get_board", R"({"boardId":"hb"})")).value().find("elementsNotShown")->as_int(),
              1);
}
