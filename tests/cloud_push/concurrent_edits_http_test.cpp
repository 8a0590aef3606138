// Two devices of one account edit one board at the same time and push, in either order and with
// both saves held at the stand-in and released together. Device B is a second process of this
// test binary (fresh, with a data directory of its own) that signs in from the same keyring.
#include "cloud/push/board_upload.h"
#include "cloud/sync/sync_result.h"
#include "cloud_push/device.h"
#include "storage/board_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;

namespace {

// One step of a device: "pull", "edit" (note `note` gets `text`), "push" (the board) or "sync"
// (push every unsynced board, then pull). Answers the push's reply, or the board list after the
// other steps; null on failure.
Json act(const std::string& step, const std::string& board, const std::string& note, const std::string& text,
         const std::string& token) {
    NullEvents events;
    auto pull = [&]() -> bool {
        auto pulled = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return token; });
        return pulled && pulled->errors.empty();
    };
    if (step == "push") {
        auto r = cloud::push::sync_to_cloud(events, board);
        if (!r)
            return nullptr;
        return Json::parse(cloud::sync::serialize_sync_result(*r));
    }
    if (step == "pull" && !pull())
        return nullptr;
    if (step == "edit") {
        auto area = storage::resolve_data_area();
        auto doc = storage::read_board_file(board);
        if (!area || !doc)
            return nullptr;
        for (auto& e : doc->elements)
            if (auto* n = e.as<model::Element::Note>(); n && n->id == note)
                n->content = text;
        if (!storage::save_board(*area, *doc))
            return nullptr;
    }
    if (step == "sync" && !sync_every_board(token))
        return nullptr;
    return board_list_summary();
}

const char* env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Device B's step in a process of its own.
Json on_device_b(Device& a, const std::string& step, const std::string& board, const std::string& note = "",
                 const std::string& text = "") {
    const auto dir = a.tmp / "b";
    const auto out = a.tmp / ("b-" + step + ".json");
    std::filesystem::remove(out);
    std::vector<std::string> env_text = {"TOBREL_DEVICE_B_DIR=" + dir.string(),
                                         "TOBREL_DEVICE_B_USER=" + a.user.id,
                                         "TOBREL_DEVICE_B_TOKEN=" + a.user.access_token,
                                         "TOBREL_DEVICE_B_STEP=" + step,
                                         "TOBREL_DEVICE_B_BOARD=" + board,
                                         "TOBREL_DEVICE_B_NOTE=" + note,
                                         "TOBREL_DEVICE_B_TEXT=" + text,
                                         "TOBREL_DEVICE_B_OUT=" + out.string()};
    const pid_t pid = spawn_self("DeviceB.DISABLED_Step", std::move(env_text));
    if (pid < 0)
        return nullptr;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(out))
        return nullptr;
    std::ifstream in(out);
    return Json::parse(in);
}

Json sorted_by_name(Json list) {
    if (!list.is_array())
        return list;
    for (auto& e : list)
        e.erase("id");
    std::sort(list.begin(), list.end(),
              [](const Json& x, const Json& y) { return x.at("name") < y.at("name"); });
    return list;
}

} // namespace

// Runs only as device B, started by on_device_b.
TEST(DeviceB, DISABLED_Step) {
    storage::set_app_data_dir(env_or_empty("TOBREL_DEVICE_B_DIR"));
    ASSERT_TRUE(storage::set_current_user(std::string(env_or_empty("TOBREL_DEVICE_B_USER"))).ok());
    const Json answer = act(env_or_empty("TOBREL_DEVICE_B_STEP"), env_or_empty("TOBREL_DEVICE_B_BOARD"),
                            env_or_empty("TOBREL_DEVICE_B_NOTE"), env_or_empty("TOBREL_DEVICE_B_TEXT"),
                            env_or_empty("TOBREL_DEVICE_B_TOKEN"));
    ASSERT_FALSE(answer.is_null());
    std::ofstream(env_or_empty("TOBREL_DEVICE_B_OUT")) << answer.dump();
}

TEST(ConcurrentEdits, TheLaterSaveBecomesOneListedCopyAndBothDevicesEndAlike) {
    enum class Order { AThenB, BThenA, Together };
    struct Case {
        const char* name;
        Order order;
        const char* b_note; // A always edits n1
    };
    const Case cases[] = {
        {"A then B, different notes", Order::AThenB, "n2"},
        {"A then B, the same note", Order::AThenB, "n1"},
        {"B then A, different notes", Order::BThenA, "n2"},
        {"B then A, the same note", Order::BThenA, "n1"},
        {"held together, different notes", Order::Together, "n2"},
        {"held together, the same note", Order::Together, "n1"},
    };
    for (const Case& c : cases) {
        Device a;
        const std::string id = a.pushed_board({note("n1", "one", 0), note("n2", "two", 1)});
        ASSERT_FALSE(on_device_b(a, "pull", id).is_null()) << c.name;
        ASSERT_FALSE(on_device_b(a, "edit", id, c.b_note, "B edit").is_null()) << c.name;
        ASSERT_FALSE(act("edit", id, "n1", "A edit", a.user.access_token).is_null()) << c.name;

        Json ra, rb;
        if (c.order == Order::AThenB) {
            ra = a.push(id);
            rb = on_device_b(a, "push", id);
        } else if (c.order == Order::BThenA) {
            rb = on_device_b(a, "push", id);
            ra = a.push(id);
        } else {
            Json saves = {{"method", "POST"}, {"path", "/rest/v1/rpc/save_board"}, {"count", 2}};
            const std::string rule = a.tenant.add_fault(saves, {{"type", "hold"}});
            std::thread ta([&] { ra = a.push(id); });
            std::thread tb([&] { rb = on_device_b(a, "push", id); });
            const bool both = a.tenant.wait_for_holds(2, std::chrono::seconds(60));
            a.tenant.release(rule);
            ta.join();
            tb.join();
            ASSERT_TRUE(both) << c.name;
        }
        ASSERT_FALSE(rb.is_null()) << c.name;
        // Exactly one device lost the race, and it alone made a copy.
        const bool a_lost = ra.at("conflicts").size() == 1;
        const bool b_lost = rb.at("conflicts").size() == 1;
        ASSERT_NE(a_lost, b_lost) << c.name << "\nA: " << ra.dump() << "\nB: " << rb.dump();
        if (c.order == Order::AThenB)
            EXPECT_TRUE(b_lost) << c.name;
        if (c.order == Order::BThenA)
            EXPECT_TRUE(a_lost) << c.name;
        EXPECT_EQ((a_lost ? rb : ra).at("itemsSynced"), 1) << c.name;

        const Json a_version = Json::array({"A edit", "two"});
        const Json b_version =
            std::string(c.b_note) == "n1" ? Json::array({"B edit", "two"}) : Json::array({"one", "B edit"});
        const Json& winner = a_lost ? b_version : a_version;
        const Json& loser = a_lost ? a_version : b_version;
        // Each device syncs once more, the loser first: both list the winner's board and the copy.
        Json la, lb;
        if (a_lost) {
            la = act("sync", "", "", "", a.user.access_token);
            lb = on_device_b(a, "sync", "");
        } else {
            lb = on_device_b(a, "sync", "");
            la = act("sync", "", "", "", a.user.access_token);
        }
        const Json want = Json::array(
            {{{"name", "B"}, {"notes", winner}}, {{"name", "B (Conflict Copy)"}, {"notes", loser}}});
        EXPECT_EQ(sorted_by_name(la), want) << c.name << "\n" << la.dump();
        EXPECT_EQ(sorted_by_name(lb), want) << c.name << "\n" << lb.dump();
        if (la.is_array() && lb.is_array()) {
            std::set<std::string> ids_a, ids_b;
            for (const auto& e : la)
                ids_a.insert(e.at("id"));
            for (const auto& e : lb)
                ids_b.insert(e.at("id"));
            EXPECT_EQ(ids_a, ids_b) << c.name; // the same copy, not one per device
        }
    }
}
