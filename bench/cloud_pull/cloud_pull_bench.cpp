// The cloud pull of 100 boards of 1,000 elements each into an empty data area, against its own
// requests (the two listings, then each board's row and element pages, as the stand-in logged
// them) replayed by one curl process at five transfers at a time, each reply written to a file.
// Ours converts, writes 100 board files with flushes and commits boards.json on top.
#include "cloud/pull/pull.h"
#include "core/log.h"
#include "paired.h"
#include "standin_replay.h"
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

int main() {
    try {
        log::set_outputs({}); // a line per board would time the terminal
        StandInRun run(std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh", TOBREL_BENCH_STATE);
        const char* t = std::getenv("TMPDIR");
        const fs::path dir = fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-pull-" + std::to_string(getpid()));
        fs::create_directories(dir / "replies");
        auto tenant = testing::StandIn::get().new_tenant();
        auto user = tenant.create_user("bench@example.test");
        tenant.sql("insert into boards (id, user_id, name) select 'b' || lpad(g::text, 3, '0'), $1, 'Board ' || g "
                   "from generate_series(1, 100) g",
                   Json::array({user.id}));
        tenant.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, z_index, data) "
                   "select b.id, 'e' || g, $1, 'note', g, g * 2, 240, 160, 0, g, "
                   "json_build_object('content', 'A note of a working board, number ' || g, 'color', '#fde68a') "
                   "from boards b, generate_series(1, 1000) g",
                   Json::array({user.id}));
        setenv("TOBREL_SUPABASE_URL", tenant.url().c_str(), 1);
        setenv("TOBREL_SUPABASE_ANON_KEY", tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(dir / "app");
        if (!storage::set_current_user(user.id)) throw std::runtime_error("user");
        const fs::path area = dir / "app" / "users" / user.id;
        NoEvents events;
        auto pull = [&] {
            fs::remove_all(area);
            auto r = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return user.access_token; });
            if (!r || r->itemsSynced != 100 || !r->errors.empty()) throw std::runtime_error("pull failed");
        };
        const long before = last_seq(tenant);
        pull();
        std::vector<Json> gets;
        for (auto& r : logged_since(tenant, before))
            if (r.at("method") == "GET") gets.push_back(std::move(r));
        const fs::path cfg = dir / "pull.curl";
        std::ofstream(cfg) << curl_config(gets, tenant.url(), tenant.anon_key(), user.access_token,
                                          (dir / "replies" / "{}.json").string());
        auto p = alternate(
            9, pull, [&] { run_curl(cfg, "--parallel --parallel-max 5 --no-progress-meter"); });
        print_pair("cloud pull 100 x 1,000 (" + std::to_string(gets.size()) + " GETs)", "ours", "curl -Z 5", p);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_pull: %s\n", e.what());
        return 1;
    }
    return 0;
}
