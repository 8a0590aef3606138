// `sync_all` through a network that stalls replies half way and then goes away (a forwarder of
// our own between the client and the stand-in), and against a backend killed in the middle of the
// upload: the cycle ends with item errors, the local files stay whole, and the next clean cycle
// stores each board once.
#include "cloud_full_sync/sync_device.h"
#include "storage/store.h"
#include "support/private_standin.h"
#include "support/tcp_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;
using model::Element;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Every file of boards/ is a listed board's and reads whole; no write was left behind.
void expect_board_files_whole(Device& a) {
    const auto list = a.list();
    const fs::path dir = a.area().root / "boards";
    std::map<std::string, std::string> listed; // file name, board id
    for (const auto& b : list.boards)
        listed.emplace(storage::board_file_path(dir, b.id)->filename(), b.id);
    for (const auto& name : list_dir(dir)) {
        EXPECT_TRUE(listed.count(name)) << "stray file in boards/: " << name;
        if (!listed.count(name))
            continue;
        storage::forget_cached_elements(listed.at(name));
        EXPECT_TRUE(storage::read_board_file(listed.at(name)).ok()) << name;
    }
}

// `boards` live boards in the cloud, each name once; as many listed here, all synced; each board
// of `before` holds its elements as they were and the cloud holds the same notes.
void expect_each_board_once_with_local_content(Device& a, std::size_t boards,
                                               const std::map<std::string, std::string>& before) {
    const auto rows =
        a.tenant.sql("select name, count(*)::int as n from boards where deleted_at is null group by name");
    EXPECT_EQ(rows.size(), boards) << rows.dump();
    for (const auto& r : rows)
        EXPECT_EQ(r.at("n"), 1) << r.dump();
    const auto list = a.list();
    EXPECT_EQ(list.boards.size(), boards);
    for (const auto& b : list.boards)
        EXPECT_TRUE(b.synced) << b.id;
    for (const auto& [id, elements] : before) {
        EXPECT_EQ(elements_of(id), elements) << id;
        std::multiset<std::string> here, there;
        const auto doc = *storage::read_board_file(id);
        for (const auto& e : doc.elements)
            here.insert(e.as<Element::Note>()->content);
        for (const auto& r :
             a.tenant.sql("select data->>'content' as c from elements where board_id = $1 and "
                          "deleted_at is null",
                          Json::array({id})))
            there.insert(r.at("c").get<std::string>());
        EXPECT_EQ(here, there) << id;
    }
}

} // namespace

TEST(NetworkCut, RepliesCutHalfWayLeaveLocalFilesWholeAndTheNextCycleStoresEachBoardOnce) {
    Device a;
    auto area = a.area();
    // Eight boards synced and then edited here, six new ones, and four only in the cloud.
    const std::vector<std::string> kept = make_boards(area, numbered("Kept", 8), [](int i) {
        return std::vector<Element>{note("n0", "kept " + std::to_string(i), 0)};
    });
    ASSERT_TRUE(a.sync().at("errors").empty());
    for (int i = 0; i < 8; ++i) {
        const auto doc = *storage::read_board_file(kept[i]);
        ASSERT_TRUE(storage::save_elements_patch(
                        area, doc.board, {note("n1", "edit " + std::to_string(i), 1)}, {}, std::nullopt)
                        .ok());
    }
    const std::vector<std::string> fresh = make_boards(area, numbered("New", 6), [](int i) {
        return std::vector<Element>{note("n0", "new " + std::to_string(i), 0)};
    });
    a.tenant.sql("insert into boards (id, user_id, name) select 'cloud-' || g, $1, 'Cloud ' || g from "
                 "generate_series(0, 3) g",
                 Json::array({a.user.id}));
    a.tenant.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
                 "z_index, data) "
                 "select b.id, 'e' || g, $1, 'note', g, g, 100, 50, 0, g, "
                 "json_build_object('content', 'cloud note ' || g, 'title', 'T') "
                 "from boards b, generate_series(1, 300) g where b.id like 'cloud-%'",
                 Json::array({a.user.id}));
    std::vector<std::string> local(kept);
    local.insert(local.end(), fresh.begin(), fresh.end());
    std::map<std::string, std::string> before;
    for (const auto& id : local)
        before[id] = elements_of(id);

    TcpProxy proxy(a.tenant.url());
    setenv(cloud::SUPABASE_URL_VAR, proxy.url().c_str(), 1);
    const std::string save = "/rest/v1/rpc/upsert_board_atomic";
    auto cut_cycle = [&](const std::string& label) {
        SCOPED_TRACE(label);
        const Json r = a.sync();
        EXPECT_FALSE(r.at("errors").empty()) << r.dump();
        for (const auto& id : local)
            EXPECT_EQ(elements_of(id), before[id]) << id;
        expect_board_files_whole(a);
        return r;
    };

    // 1. One cloud board's element page stops after 2,000 bytes, and four saves stop after their
    // headers (the cloud has stored them): each stalls, then the connection goes. The two saves of
    // boards the cloud knew settle by reading the new version back; the two creations stay owed.
    proxy.stall_replies("/rest/v1/elements?board_id=eq.cloud-1&", 2000, milliseconds(400));
    for (const std::string& id : {kept[2], kept[5], fresh[1], fresh[4]})
        proxy.stall_replies("\"p_board_id\":\"" + id + "\"", 0, milliseconds(400));
    const Json first = cut_cycle("element page and saves cut");
    EXPECT_EQ(proxy.cut().size(), 5u);
    std::set<std::string> failed;
    for (const auto& e : first.at("errors")) {
        EXPECT_EQ(e.at("severity"), "item") << e.dump();
        failed.insert(e.at("itemId"));
    }
    EXPECT_EQ(failed, (std::set<std::string>{"cloud-1", fresh[1], fresh[4]})) << first.dump();
    EXPECT_FALSE(storage::find_board(a.list().boards, "cloud-1")) << "a board half downloaded is listed";
    for (const std::string& id : {kept[2], kept[5]})
        EXPECT_TRUE(storage::find_board(a.list().boards, id)->synced) << id;
    for (const std::string& id : {fresh[1], fresh[4]})
        EXPECT_FALSE(storage::find_board(a.list().boards, id)->synced) << id;

    // 2. The pull's listing of ids stops half way: the pull fails, the boards still go up.
    proxy.clear();
    proxy.stall_replies("GET /rest/v1/boards?select=id&", 10, milliseconds(400));
    const Json second = cut_cycle("listing cut");
    EXPECT_EQ(proxy.cut().size(), 6u);
    EXPECT_EQ(second.at("success"), false);
    for (const auto& e : second.at("errors"))
        EXPECT_EQ(e.at("itemId"), "cloud") << e.dump();

    // 3. A clean cycle: no error, no copy, each board once in the cloud with the local content.
    proxy.clear();
    const Json clean = a.sync();
    EXPECT_EQ(clean.at("success"), true) << clean.dump();
    EXPECT_TRUE(clean.at("errors").empty()) << clean.dump();
    EXPECT_TRUE(clean.at("conflicts").empty()) << clean.dump();
    EXPECT_EQ(proxy.cut().size(), 6u);
    expect_each_board_once_with_local_content(a, 18, before);
    const auto list = a.list();
    for (int g = 0; g < 4; ++g) {
        const std::string id = "cloud-" + std::to_string(g);
        ASSERT_TRUE(storage::find_board(list.boards, id)) << id;
        EXPECT_EQ(storage::read_board_file(id)->elements.size(), 300u) << id;
    }
    expect_board_files_whole(a);
}

// The backend process dies while five saves are in flight (a service of the stand-in of this
// test's own, so no other test loses its backend), and comes back on the same address.
TEST(NetworkCut, ABackendKilledMidBatchLeavesItemErrorsAndTheNextCycleStoresEachBoardOnce) {
    Device a;
    auto area = a.area();
    auto notes = [](const std::string& what) {
        return [what](int i) {
            std::vector<Element> out;
            for (int k = 0; k < 40; ++k)
                out.push_back(note("n" + std::to_string(k),
                                   what + " " + std::to_string(i) + "." + std::to_string(k), k));
            return out;
        };
    };
    const std::vector<std::string> kept = make_boards(area, numbered("Kept", 4), notes("kept"));
    ASSERT_TRUE(a.sync().at("errors").empty());
    for (const auto& id : kept) {
        const auto doc = *storage::read_board_file(id);
        ASSERT_TRUE(
            storage::save_elements_patch(area, doc.board, {note("n0", "edited " + id, 0)}, {}, std::nullopt)
                .ok());
    }
    const std::vector<std::string> fresh = make_boards(area, numbered("New", 10), notes("new"));
    std::vector<std::string> local(kept);
    local.insert(local.end(), fresh.begin(), fresh.end());
    std::map<std::string, std::string> before;
    for (const auto& id : local)
        before[id] = elements_of(id);

    PrivateStandInService backend(a.tmp / "backend");
    setenv(cloud::SUPABASE_URL_VAR, backend.api_url().c_str(), 1);
    // Two saves go through; every later one is parked until the process dies.
    backend.control(
        "POST", a.tenant.id(), "/faults",
        {{"match",
          {{"method", "POST"}, {"path", "/rest/v1/rpc/upsert_board_atomic"}, {"nth", 3}, {"count", 0}}},
         {"action", {{"type", "hold"}}}});
    Json cut;
    std::thread cycle([&] { cut = a.sync(); });
    bool parked = false;
    for (int i = 0; i < 1200 && !parked; ++i) { // up to two minutes on a busy machine
        parked = backend.control("GET", a.tenant.id(), "/holds").size() >= 3;
        if (!parked)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    backend.kill();
    cycle.join();
    ASSERT_TRUE(parked) << "the saves were never parked";

    // Only item errors, each a board of this upload; nothing local half written.
    ASSERT_FALSE(cut.at("errors").empty()) << cut.dump();
    std::set<std::string> failed;
    for (const auto& e : cut.at("errors")) {
        EXPECT_EQ(e.at("severity"), "item") << e.dump();
        EXPECT_EQ(e.at("itemType"), "board") << e.dump();
        EXPECT_TRUE(before.count(e.at("itemId"))) << e.dump();
        failed.insert(e.at("itemId"));
    }
    EXPECT_GE(failed.size(), 3u) << cut.dump();
    for (const auto& id : local)
        EXPECT_EQ(elements_of(id), before[id]) << id;
    for (const auto& id : failed)
        EXPECT_FALSE(storage::find_board(a.list().boards, id)->synced) << id;
    expect_board_files_whole(a);

    // Back on the same address, without the parked saves: one cycle settles everything.
    backend.start();
    const Json clean = a.sync();
    EXPECT_EQ(clean.at("success"), true) << clean.dump();
    EXPECT_TRUE(clean.at("errors").empty()) << clean.dump();
    EXPECT_TRUE(clean.at("conflicts").empty()) << clean.dump();
    expect_each_board_once_with_local_content(a, local.size(), before);
    expect_board_files_whole(a);
}
