// The cloud pull of 100 boards of 1,000 elements each into an empty data area, against its own
// requests (the two listings, then each board's row and element pages, as the stand-in logged
// them) replayed by one curl process at five transfers at a time, each reply written to a file.
// Ours converts, writes 100 board files with flushes and commits boards.json on top.
//
// Also: an idle pull (watermark set, board order adopted, nothing changed) of an account of
// 10,000 synced boards against curl replaying its two listings (the changed rows and the ten
// pages of ids, the two listings side by side as ours runs them); and the pull's merged commit
// of a 10,000-entry board list against serialising that list and writing it with atomic_write,
// and against the same with the read and parse of boards.json the commit cannot leave out.
#include "cloud/pull/board_list_commit.h"
#include "cloud/pull/pull.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "paired.h"
#include "standin_replay.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tobrel;
using namespace tobrel::bench;
using Json = nlohmann::json;

namespace {

struct NoEvents : EventSink {
    void emit(std::string_view, std::string) override {}
};

} // namespace

// With an argument ("pull" or "idle") only that part runs.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    try {
        log::set_outputs({}); // a line per board would time the terminal
        StandInRun run(std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh", TOBREL_BENCH_STATE);
        const char* t = std::getenv("TMPDIR");
        const fs::path dir =
            fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-pull-" + std::to_string(getpid()));
        fs::create_directories(dir / "replies");
        auto tenant = testing::StandIn::get().new_tenant();
        auto user = tenant.create_user("bench@example.test");
        tenant.sql(
            "insert into boards (id, user_id, name) select 'b' || lpad(g::text, 3, '0'), $1, 'Board ' || g "
            "from generate_series(1, 100) g",
            Json::array({user.id}));
        tenant.sql(
            "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
            "z_index, data) "
            "select b.id, 'e' || g, $1, 'note', g, g * 2, 240, 160, 0, g, "
            "json_build_object('content', 'A note of a working board, number ' || g, 'color', '#fde68a') "
            "from boards b, generate_series(1, 1000) g",
            Json::array({user.id}));
        setenv("TOBREL_SUPABASE_URL", tenant.url().c_str(), 1);
        setenv("TOBREL_SUPABASE_ANON_KEY", tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(dir / "app");
        if (!storage::set_current_user(user.id))
            throw std::runtime_error("user");
        const fs::path area = dir / "app" / "users" / user.id;
        NoEvents events;
        auto pull = [&] {
            fs::remove_all(area);
            auto r = cloud::pull::run_cloud_pull(events,
                                                 [&]() -> Result<std::string> { return user.access_token; });
            // 100 downloads, and as many boards keyed by the fresh area's board-order adoption.
            if (!r || r->itemsSynced < 100 || !r->errors.empty())
                throw std::runtime_error("pull failed");
        };
        if (only.empty() || only == "pull") {
            const long before = last_seq(tenant);
            pull();
            std::vector<Json> gets;
            for (auto& r : logged_since(tenant, before))
                if (r.at("method") == "GET")
                    gets.push_back(std::move(r));
            const fs::path cfg = dir / "pull.curl";
            std::ofstream(cfg) << curl_config(gets, tenant.url(), tenant.anon_key(), user.access_token,
                                              (dir / "replies" / "{}.json").string());
            auto p =
                alternate(9, pull, [&] { run_curl(cfg, "--parallel --parallel-max 5 --no-progress-meter"); });
            print_pair("cloud pull 100 x 1,000 (" + std::to_string(gets.size()) + " GETs)", "ours",
                       "curl -Z 5", p);
        }
        if (!only.empty() && only != "idle") {
            fs::remove_all(dir);
            return 0;
        }

        // Idle pull of 10,000 synced boards.
        auto idle_tenant = testing::StandIn::get().new_tenant();
        auto idle_user = idle_tenant.create_user("idle@example.test");
        idle_tenant.sql(
            "insert into boards (id, user_id, name, updated_at) select 'b' || lpad(g::text, 5, '0'), $1, "
            "'Board ' || g, now() - interval '1 hour' - g * interval '1 second' from generate_series(1, "
            "10000) g",
            Json::array({idle_user.id}));
        setenv("TOBREL_SUPABASE_URL", idle_tenant.url().c_str(), 1);
        setenv("TOBREL_SUPABASE_ANON_KEY", idle_tenant.anon_key().c_str(), 1);
        if (!storage::set_current_user(idle_user.id))
            throw std::runtime_error("user");
        auto idle_pull = [&](std::uint64_t want_max) {
            auto r = cloud::pull::run_cloud_pull(
                events, [&]() -> Result<std::string> { return idle_user.access_token; });
            if (!r || !r->errors.empty() || r->itemsSynced > want_max)
                throw std::runtime_error(
                    "idle pull failed: " +
                    (r ? cloud::sync::serialize_sync_result(*r).substr(0, 300) : r.error()));
        };
        idle_pull(100000); // downloads 10,000 empty boards, adopts the order, sets the watermark
        idle_pull(100000); // settles what the first one left owed
        const long idle_before = last_seq(idle_tenant);
        idle_pull(0);
        std::vector<Json> idle_gets;
        for (auto& r : logged_since(idle_tenant, idle_before))
            if (r.at("method") == "GET")
                idle_gets.push_back(std::move(r));
        const fs::path idle_cfg = dir / "idle.curl";
        std::ofstream(idle_cfg) << curl_config(idle_gets, idle_tenant.url(), idle_tenant.anon_key(),
                                               idle_user.access_token,
                                               (dir / "replies" / "idle-{}.json").string());
        auto idle = alternate(
            9, [&] { idle_pull(0); },
            [&] { run_curl(idle_cfg, "--parallel --parallel-max 2 --no-progress-meter"); });
        print_pair("idle pull of 10,000 synced boards (" + std::to_string(idle_gets.size()) + " GETs)",
                   "ours", "curl -Z 2", idle);

        // The merged commit of a 10,000-entry list, as the pull's last commit makes it: the pull
        // hands its working list over, so each commit takes a copy made before the timing starts.
        // The second reference also reads and parses the area's boards.json, as the commit must
        // (the user may have changed it while the pull ran).
        const fs::path idle_area = dir / "app" / "users" / idle_user.id;
        auto resolved = storage::resolve_data_area();
        if (!resolved)
            throw std::runtime_error("area");
        auto working = storage::read_board_list_at(idle_area / "boards.json");
        if (!working || working->boards.size() != 10000)
            throw std::runtime_error("list");
        storage::BoardList base = *working;
        const int commit_rounds = 15;
        std::vector<storage::BoardList> handed(2 * (commit_rounds + 1), *working);
        std::size_t next_handed = 0;
        const fs::path plain = dir / "plain-boards.json";
        auto ours = [&] {
            storage::BoardList& w = handed.at(next_handed++);
            w.boards[0].name = "Renamed " + std::to_string(now_ms());
            if (!cloud::pull::commit_merged_board_list(*resolved, base, std::move(w)))
                throw std::runtime_error("commit");
        };
        auto write_plain = [&] {
            working->boards[0].name = "Renamed " + std::to_string(now_ms());
            auto text = storage::serialize_board_list(*working);
            if (!text || !atomic_write(plain, *text))
                throw std::runtime_error("write");
        };
        auto commit = alternate(commit_rounds, ours, write_plain);
        print_pair("commit_merged_board_list of 10,000 entries", "ours", "serialise + atomic_write", commit);
        auto fair = alternate(commit_rounds, ours, [&] {
            auto read = storage::load_board_list(*resolved);
            if (!read || read->boards.size() != working->boards.size())
                throw std::runtime_error("read");
            write_plain();
        });
        print_pair("commit_merged_board_list of 10,000 entries", "ours", "read + serialise + atomic_write",
                   fair);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_pull: %s\n", e.what());
        return 1;
    }
    return 0;
}
