// Pushes killed with SIGKILL at seeded random instants of their upload-conflict handling, and
// keep_local resolutions killed the same way, each followed by the next start's clean sync: no
// edit is lost, no work is kept in two copies, and the list names each board once with a readable
// file. Another device then pulls the account and lists the same.
// Each round of device A is a fresh process of this test binary on A's data directory (the
// directory's instance lock is held by a process until it ends, and a forked process cannot use
// the keyring's D-Bus connection): it recovers what the round before left, as a start does, then
// makes the next conflict and is killed in it. It tells its progress through marks on a pipe.
#include "cloud/full_sync/full_sync.h"
#include "cloud/push/resolve_conflict.h"
#include "cloud_push/device.h"
#include "core/log.h"
#include "storage/board_store.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <set>

using namespace tobrel;
using namespace tobrel::testing;
using Clock = std::chrono::steady_clock;

namespace {

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void mark(char c) {
    (void)!::write(3, &c, 1);
}

// In a killed run: 'S' at the first log line of the part under test, 'C' when a conflict copy was
// listed. The last lines are kept to tell why a round failed.
struct Marks : log::Output {
    std::string start; // none: no marks yet
    std::deque<std::string> recent;
    std::string write_line(std::string_view line) override {
        recent.emplace_back(line);
        if (recent.size() > 60)
            recent.pop_front();
        if (start.empty())
            return {};
        if (line.find(start) != std::string_view::npos)
            mark('S');
        else if (line.find("Created conflict copy") != std::string_view::npos)
            mark('C');
        return {};
    }
};

std::string copy_name(const std::string& name) {
    return name + " (Conflict Copy)";
}

// "prepare": board `name` with notes "one", "two" and 100 more (so writes take a while) pushed,
// then n1 edited to "local {name}" here. Answers {"board"}.
Json prepare(const std::string& name) {
    auto area = storage::resolve_data_area();
    if (!area)
        return nullptr;
    auto b = storage::create_board(*area, name, std::nullopt);
    if (!b)
        return nullptr;
    auto doc = storage::read_board_file(b->id);
    if (!doc)
        return nullptr;
    doc->elements = {note("n1", "one", 0), note("n2", "two", 1)};
    for (int i = 0; i < 100; ++i)
        doc->elements.push_back(note("f" + std::to_string(i), "filler " + std::to_string(i), i + 2));
    NullEvents events;
    if (!storage::save_board(*area, *doc))
        return nullptr;
    if (auto r = cloud::push::sync_to_cloud(events, b->id); !r || r->itemsSynced != 1)
        return nullptr;
    doc = storage::read_board_file(b->id);
    if (!doc)
        return nullptr;
    doc->elements[0] = note("n1", "local " + name, 0);
    if (!storage::save_board(*area, *doc))
        return nullptr;
    return {{"board", b->id}};
}

// The app's whole sync cycle, as the sync button or the start runs it.
bool clean_sync() {
    NullEvents events;
    auto r = cloud::full_sync::sync_all(events);
    return r && r->success && r->errors.empty();
}

// "recover": what the killed run left, then the next start's clean sync (two cycles when the
// first made a copy). A copy whose file is gone
// while it is still listed (killed inside the store's delete, which removes the file first) is
// deleted as the user would delete the empty entry. Answers {"left", "copyEntryWithoutFile",
// "synced", "list", "unsynced"}.
Json recover(const std::string& board, const std::string& name) {
    auto doc = storage::read_board_file(board);
    auto list = storage::load_board_list();
    if (!doc || !list)
        return nullptr;
    // By content: a board keep_local restored holds the copy's elements, under the copy's ids.
    auto holds = [&](const std::string& text) {
        for (const auto& e : doc->elements)
            if (const auto* n = e.as<model::Element::Note>(); n && n->content == text)
                return true;
        return false;
    };
    Json left = {{"local", holds("local " + name)},
                 {"remote", holds("remote " + name)},
                 {"synced", doc->board.synced}};
    std::optional<std::string> dangling;
    int copies = 0;
    for (const auto& b : list->boards)
        if (b.name == copy_name(name)) {
            ++copies;
            if (!storage::read_board_file(b.id))
                dangling = b.id;
        }
    left["copies"] = copies;
    if (dangling)
        if (auto area = storage::resolve_data_area(); !area || !storage::delete_board(*area, *dangling))
            return nullptr;
    // A copy the sync's upload made goes up in the cycle after it.
    auto unsynced_now = [] {
        Json out = Json::array();
        if (auto after = storage::load_board_list())
            for (const auto& b : after->boards)
                if (!b.synced)
                    out.push_back(b.name);
        return out;
    };
    bool synced = clean_sync();
    if (synced && !unsynced_now().empty())
        synced = clean_sync();
    const Json unsynced = unsynced_now();
    return {{"left", left},
            {"copyEntryWithoutFile", dangling.has_value()},
            {"synced", synced},
            {"list", board_list_summary()},
            {"unsynced", unsynced}};
}

} // namespace

// Runs only as a round of device A, started by KilledConflicts::start: the recovery of the round
// before (when named), then (unless the step is "recover") a new board prepared, 'P', and on a byte
// from descriptor 4 its push, which the cloud refuses: "push" (the conflict handling is the part
// under test) or "keep_local" (then the resolution of that conflict with the copy it made).
TEST(DeviceA, DISABLED_Round) {
    storage::set_app_data_dir(env_text("TOBREL_STEP_DIR"));
    ASSERT_TRUE(storage::set_current_user(std::string(env_text("TOBREL_STEP_USER"))).ok());
    const std::string step = env_text("TOBREL_STEP"), name = env_text("TOBREL_STEP_NAME");
    const std::string prev = env_text("TOBREL_STEP_PREV_BOARD");
    auto marks = std::make_shared<Marks>();
    log::set_outputs({marks});
    Json answer = Json::object();
    if (!prev.empty())
        answer["recovered"] = recover(prev, env_text("TOBREL_STEP_PREV_NAME"));
    if (step != "recover") {
        const Json prepared = prepare(name);
        if (prepared.is_null())
            for (const auto& line : marks->recent)
                std::fprintf(stderr, "%s\n", line.c_str());
        ASSERT_FALSE(prepared.is_null());
        answer["board"] = prepared.at("board");
    }
    const std::string out = env_text("TOBREL_STEP_OUT");
    std::ofstream(out + ".tmp") << answer.dump();
    std::filesystem::rename(out + ".tmp", out);
    if (step == "recover") {
        mark('E');
        return;
    }
    const std::string board = answer.at("board");
    marks->start = step == "push" ? "Upload conflict for board " + board
                                  : "Resolving conflict for board " + board + ": keeping local";
    mark('P');
    char go = 0;
    ASSERT_EQ(::read(4, &go, 1), 1);
    NullEvents events;
    auto pushed = cloud::push::sync_to_cloud(events, board);
    ASSERT_TRUE(pushed.ok()) << pushed.error();
    if (step == "keep_local") {
        ASSERT_EQ(pushed->conflicts.size(), 1u);
        auto r =
            cloud::push::resolve_conflict(events, board, "keep_local", pushed->conflicts[0].conflictCopyId);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    mark('E');
}

namespace {

struct Child {
    pid_t pid = -1;
    int marks = -1;
    int go = -1;
};

// What a round leaves for the next one to check.
struct Round {
    std::string part, name, board;
};

struct KilledConflicts : ::testing::Test {
    Device a; // this process: the stand-in, the keyring session and device B's pull
    std::mt19937 rng{20261216};
    static constexpr int WANTED = 25; // kills landed mid-run, per part

    std::filesystem::path dir() const { return a.tmp / "device-a"; }
    std::filesystem::path out() const { return a.tmp / "round.json"; }
    Child start(const std::string& step, const std::string& name, const Round& prev) {
        int marks[2], go[2];
        if (::pipe2(marks, O_CLOEXEC) != 0)
            return {};
        if (::pipe2(go, O_CLOEXEC) != 0)
            return {};
        std::filesystem::remove(out());
        Child c;
        c.pid = spawn_self("DeviceA.DISABLED_Round",
                           {"TOBREL_STEP_DIR=" + dir().string(), "TOBREL_STEP_USER=" + a.user.id,
                            "TOBREL_STEP=" + step, "TOBREL_STEP_NAME=" + name,
                            "TOBREL_STEP_PREV_BOARD=" + prev.board, "TOBREL_STEP_PREV_NAME=" + prev.name,
                            "TOBREL_STEP_OUT=" + out().string()},
                           a.tmp / "round.log", {marks[1], go[0]});
        ::close(marks[1]);
        ::close(go[0]);
        c.marks = marks[0];
        c.go = go[1];
        return c;
    }
    std::string step_log() const {
        std::ifstream in(a.tmp / "round.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Json answer() const {
        std::ifstream in(out());
        return Json::parse(in, nullptr, false);
    }
    // Reads marks up to `want`; false when the run ended (or a minute passed) first.
    static bool wait_mark(const Child& c, char want) {
        const auto until = Clock::now() + std::chrono::minutes(1);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{c.marks, POLLIN, 0};
            char got = 0;
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(c.marks, &got, 1) != 1)
                return false;
            if (got == want)
                return true;
        }
    }
    // Kills the run `us` microseconds after its mark `anchor` (never, for a negative `us`); true
    // when the kill landed before the run ended.
    bool finish(Child& c, char anchor, long us) {
        if (c.pid < 0)
            return false;
        if (us >= 0 && wait_mark(c, anchor)) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            ::kill(c.pid, SIGKILL);
        }
        // A run that neither reaches its mark nor ends is stuck: it is killed and reported with
        // its log instead of holding the case until CTest's limit.
        int status = 0;
        const auto until = Clock::now() + std::chrono::minutes(3);
        while (::waitpid(c.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, &status, 0);
                ADD_FAILURE() << "a round neither ended nor reached its mark\n" << step_log();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(c.marks);
        ::close(c.go);
        if (us < 0)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step_log();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // An unkilled run: microseconds from each of `anchors` to the end of the call.
    std::map<char, long> timed(Child& c, std::string_view anchors) {
        std::map<char, long> at;
        for (char m : std::string(anchors) + "E") {
            EXPECT_TRUE(wait_mark(c, m)) << "no mark " << m;
            at[m] = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                        .count();
        }
        finish(c, 'E', -1);
        std::map<char, long> left;
        for (char m : anchors)
            left[m] = std::max<long>(1000, at['E'] - at[m]);
        return left;
    }
    static std::vector<const Json*> holding(const Json& list, const std::string& text) {
        std::vector<const Json*> out;
        for (const auto& b : list)
            for (const auto& n : b.at("notes"))
                if (n == text)
                    out.push_back(&b);
        return out;
    }
    // The recovered list parses, names each board once and every listed file reads; all synced.
    static void valid(const Json& recovered, const std::string& r) {
        EXPECT_EQ(recovered.at("synced"), true) << r;
        EXPECT_EQ(recovered.at("unsynced"), Json::array()) << r << ": " << recovered.at("left").dump();
        ASSERT_TRUE(recovered.at("list").is_array()) << r << ": a listed board cannot be read";
        std::set<std::string> ids;
        for (const auto& b : recovered.at("list"))
            EXPECT_TRUE(ids.insert(b.at("id").get<std::string>()).second) << r << ": listed twice";
    }
};

TEST_F(KilledConflicts, NoEditLostAndNoWorkCopiedTwice) {
    std::uniform_real_distribution<double> share(0, 1);
    std::map<std::string, int> phases;
    Json last_list;
    // The recovery of round `prev`, run by the next round's process, checked.
    auto check = [&](const Round& prev, const Json& recovered) {
        const std::string r = prev.part + " " + prev.name;
        const std::string local = "local " + prev.name, remote = "remote " + prev.name;
        ASSERT_TRUE(recovered.is_object()) << r << "\n" << step_log();
        valid(recovered, r);
        const Json& left = recovered.at("left");
        const Json& list = recovered.at("list");
        if (!list.is_array())
            return;
        const auto mine = holding(list, local);
        ASSERT_GE(mine.size(), 1u) << r << ": the local edit is lost\n" << recovered.dump();
        int copies = 0;
        const Json* board = nullptr;
        for (const auto& b : list) {
            copies += b.at("name") == copy_name(prev.name);
            if (b.at("id") == prev.board)
                board = &b;
        }
        ASSERT_NE(board, nullptr) << r;
        EXPECT_EQ(cloud_notes(a, prev.board), board->at("notes")) << r;
        if (prev.part == "push") {
            ++phases[left.at("remote") == true ? "push: board replaced"
                     : left.at("copies") == 1  ? "push: copy listed, board not replaced"
                                               : "push: no copy yet"];
            // The cloud keeps the other device's save: the local edit lives in one copy.
            ASSERT_EQ(mine.size(), 1u) << r << "\n" << list.dump();
            EXPECT_EQ(mine[0]->at("name"), copy_name(prev.name)) << r;
            EXPECT_EQ(copies, 1) << r;
            EXPECT_EQ(board->at("notes")[0], "one") << r;
            EXPECT_EQ(board->at("notes")[1], remote) << r;
        } else {
            const bool dangling = recovered.at("copyEntryWithoutFile") == true;
            ++phases[std::string("keep_local: board ") + (left.at("local") == true ? "local" : "remote") +
                     (left.at("synced") == true ? " synced" : " unsynced") +
                     (dangling                 ? ", copy entry without its file"
                      : left.at("copies") == 1 ? ", copy kept"
                                               : ", copy gone")];
            if (dangling)
                EXPECT_TRUE(left.at("local") == true && left.at("synced") == true) << r;
            // Resolved or not, the local edit is on the board or in its one copy.
            EXPECT_LE(copies, 1) << r;
            if (copies == 0)
                EXPECT_EQ(board->at("notes")[0], local) << r;
        }
        last_list = list;
    };

    Round prev;
    for (const std::string part : {"push", "keep_local"}) {
        std::map<char, long> span;
        int landed = 0, rounds = 0;
        for (int round = 0; landed < WANTED && round < 2 * WANTED + 1 && !HasFailure(); ++round, ++rounds) {
            const std::string r = part + " " + std::to_string(round);
            const std::string name = (part == "push" ? "H" : "K") + std::to_string(round);
            Child c = start(part, name, prev);
            ASSERT_GE(c.pid, 0) << r;
            ASSERT_TRUE(wait_mark(c, 'P')) << r << "\n" << step_log();
            const Json got = answer();
            ASSERT_TRUE(got.is_object()) << r;
            if (!prev.board.empty())
                check(prev, got.at("recovered"));
            prev = {part, name, got.at("board")};

            // The other device saves n2 while this device's save is held: the cloud refuses it. A
            // fresh process knows no edits of its own, so it sends the whole board.
            a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board_atomic"}},
                               {{"type", "hold"}});
            ASSERT_EQ(::write(c.go, "G", 1), 1);
            ASSERT_TRUE(a.tenant.wait_for_holds(1, std::chrono::minutes(1))) << r << "\n" << step_log();
            save_elsewhere(a, prev.board, "n2", "remote " + name);
            a.tenant.release(a.tenant.holds().at(0).at("id"));
            // The first run is timed. Half the pushes' kills count from the start of the conflict
            // handling, half from the listing of the copy (the window before the board is replaced).
            if (round == 0) {
                span = timed(c, part == "push" ? "SC" : "S");
            } else {
                const char anchor = part == "push" && round % 2 == 0 ? 'C' : 'S';
                landed += finish(c, anchor, static_cast<long>(share(rng) * span[anchor]));
            }
        }
        EXPECT_GE(landed, WANTED) << part << ": too few kills landed mid-run";
        std::printf("%s: %d of %d runs killed mid-way; %ld us from its start", part.c_str(), landed, rounds,
                    span['S']);
        if (span.count('C'))
            std::printf(", %ld us from the copy's listing", span['C']);
        std::printf("\n");
    }
    Child last = start("recover", "", prev);
    finish(last, 'E', -1);
    check(prev, answer().at("recovered"));
    for (const auto& [p, n] : phases)
        std::printf("  %s: %d\n", p.c_str(), n);

    // The other device pulls the account and lists the same boards with the same notes.
    auto by_id = [](const Json& list) {
        std::map<std::string, Json> out;
        for (const auto& b : list)
            out[b.at("id")] = b;
        return out;
    };
    const Json there = pull_on_other_device(a, a.tmp / "b");
    ASSERT_FALSE(there.is_null());
    EXPECT_EQ(by_id(there), by_id(last_list));
}

} // namespace
