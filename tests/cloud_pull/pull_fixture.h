/*
 * Gives a test a signed-in cloud account and a temporary app folder, and lets it play both sides
 * of a sync. The constructor points the client's environment variables at the account's tenant and
 * selects the user, which must happen before a pull; the destructor clears the user and then the
 * folder. Rows for the cloud side go in by SQL, a board of this device goes in through the store,
 * and a pull then works between the two. What the pull left is read back from the files below
 * `root`.
 */
#pragma once
// The pull's fixture: a signed-in account on the stand-in (its rows seeded as another device would
// write them) and a data area of its own, for the pull and for the targeted pull of a notice.
#include "cloud/client/config.h"
#include "cloud/pull/pull.h"
#include "cloud_client/standin_account.h"
#include "cloud_pull/pull_support.h"
#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"
#include "sync_state/sync_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::testing {

struct PullFixture : ::testing::Test {
    Account a = make_account();
    TempDir tmp;
    Events events;
    std::shared_ptr<Logs> logs = capture_logs();
    // The account's own area, `users/<id>` below the app folder. The readers below build their
    // paths from it, so they keep looking here even when a test switches user or folder.
    std::filesystem::path root;

    PullFixture() {
        // The last argument 1 overwrites values left by an earlier test. They are process-wide and
        // stay set after this fixture ends.
        setenv(cloud::SUPABASE_URL_VAR, a.tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, a.tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(tmp / "app");
        EXPECT_TRUE(storage::set_current_user(a.user.id).ok());
        root = tmp / "app" / "users" / a.user.id;
    }
    ~PullFixture() override {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    Result<cloud::sync::SyncResult> pull() {
        return cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return a.token(); });
    }
    void board(const std::string& id, const std::string& name, int version, const std::string& more = "") {
        a.tenant.sql("insert into boards (id, user_id, name, sync_version) values ($1, $2, $3, $4)",
                     nlohmann::json::array({id, a.user.id, name, version}));
        // Pasted into the statement as SQL, so `more` must be literal text of the test such as
        // "is_template = true". It runs after the insert and can therefore override the version
        // given above.
        if (!more.empty())
            a.tenant.sql("update boards set " + more + " where id = $1", nlohmann::json::array({id}));
    }
    // One insert makes all n rows: n = 3 gives e1, e2 and e3 with x and z_index 1, 2 and 3.
    void notes(const std::string& board_id, int n, const std::string& text = "t") {
        a.tenant.sql(
            "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
            "z_index, data) "
            "select $1, 'e' || g, $2, 'note', g, 0, 10, 10, 0, g, jsonb_build_object('content', $3::text) "
            "from generate_series(1, $4::int) g",
            nlohmann::json::array({board_id, a.user.id, text, n}));
    }
    void element(const std::string& board_id, const std::string& id, const std::string& type,
                 const nlohmann::json& data) {
        a.tenant.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, "
                     "rotation, z_index, data) "
                     "values ($1, $2, $3, $4, 0, 0, 10, 10, 0, 0, $5::jsonb)",
                     nlohmann::json::array({board_id, id, a.user.id, type, data.dump()}));
    }
    storage::BoardList list() {
        auto l = storage::read_board_list_at(root / "boards.json");
        EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error());
        // After a failed read the test goes on with an empty list, so the failure is recorded
        // without dereferencing an error.
        return l.ok() ? *l : storage::BoardList{};
    }
    model::BoardData file(const std::string& id) {
        auto d = model::parse_board_data(read_file(root / "boards" / ("board-" + id + ".json")));
        EXPECT_TRUE(d.ok()) << id;
        return d.ok() ? *d : model::BoardData{};
    }
    std::optional<std::string> watermark() {
        return sync_state::load_sync_state(root / "sync-state.json")->lastPullWatermark;
    }
    std::size_t element_gets() { return logged(a.tenant, "/rest/v1/elements").size(); }
    // A local board as the store writes it: listed and on disk, unsynced at `version`.
    void local_board(const std::string& id, const std::string& name, int version,
                     std::vector<model::Element> elements) {
        model::BoardData d;
        d.board.id = id;
        d.board.name = name;
        d.board.created_at = d.board.updated_at = "2026-01-01T00:00:00+00:00";
        d.board.sync_version = version;
        d.board.cloud_id = id;
        d.elements = std::move(elements);
        auto area = storage::resolve_data_area();
        // A failed assertion returns from this helper only; the test that called it runs on,
        // marked as failed.
        ASSERT_TRUE(area.ok());
        ASSERT_TRUE(storage::save_board(*area, d).ok());
    }
};

// At the place the seeded cloud note e{z} has.
inline model::Element note(std::string id, std::string content, int z = 0) {
    model::NoteElement n;
    n.id = std::move(id);
    // Position and z both follow the index, as in notes(), so note("e1", "t", 1) matches the row
    // that notes(id, 1, "t") inserts.
    n.x = z;
    n.z_index = z;
    n.width = n.height = 10;
    n.content = std::move(content);
    return n;
}

} // namespace tobrel::testing
