// The whole save of a board of 10,000 notes (encoding, the save_board_atomic request, reading its
// reply) against curl sending the identical body as the stand-in logged it; and a delta save of
// one changed note against that whole save. Before every save of either kind the board's version
// is set back, so each request is accepted and does the same work in the database.
#include "cloud/client/board_save.h"
#include "cloud/push/encoding.h"
#include "core/log.h"
#include "paired.h"
#include "standin_replay.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tobrel;
using namespace tobrel::bench;
using Json = nlohmann::json;

int main() {
    try {
        log::set_outputs({});
        StandInRun run(std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh", TOBREL_BENCH_STATE);
        const char* t = std::getenv("TMPDIR");
        const fs::path dir =
            fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-push-" + std::to_string(getpid()));
        fs::create_directories(dir);
        auto tenant = testing::StandIn::get().new_tenant();
        auto user = tenant.create_user("bench@example.test");
        setenv("TOBREL_SUPABASE_URL", tenant.url().c_str(), 1);
        setenv("TOBREL_SUPABASE_ANON_KEY", tenant.anon_key().c_str(), 1);
        auto config = cloud::load_cloud_config("", "");
        if (!config)
            throw std::runtime_error(config.error());

        model::BoardData doc;
        doc.board.id = "big";
        doc.board.name = "Big";
        for (int i = 0; i < 10000; ++i) {
            model::NoteElement n;
            n.id = "n" + std::to_string(i);
            n.x = i;
            n.y = i * 2;
            n.width = 240;
            n.height = 160;
            n.z_index = i;
            n.title = "";
            n.content = "A note of a working board, number " + std::to_string(i);
            n.color = "#fde68a";
            doc.elements.push_back(n);
        }
        // The stand-in's pre-save snapshots (a copy of every live row) at most once in the run.
        tenant.settings({{"snapshotEvery", 86400}});
        auto created = cloud::upload_board_data(
            *config, user.access_token, cloud::push::element_payload_for_upload(doc, user.id, std::nullopt));
        if (!created)
            throw std::runtime_error(created.error().to_string());
        doc.board.cloud_id = "big";
        doc.board.sync_version = 1;
        auto reset = [&] { tenant.sql("update boards set sync_version = 1 where id = 'big'"); };

        auto whole = [&] {
            reset();
            auto r =
                cloud::upload_board_data(*config, user.access_token,
                                         cloud::push::element_payload_for_upload(doc, user.id, std::nullopt));
            if (!r || r->sync_version != 2)
                throw std::runtime_error("whole save failed");
        };
        // Without a reset: each save expects the version the last one answered.
        auto tracked = [&](bool as_delta) {
            auto p = cloud::push::element_payload_for_upload(doc, user.id, std::nullopt);
            if (as_delta)
                p.elements = {p.elements[42]};
            auto r = as_delta ? cloud::upload_board_delta(*config, user.access_token, p, {})
                              : cloud::upload_board_data(*config, user.access_token, p);
            if (!r)
                throw std::runtime_error("save failed: " + r.error().to_string());
            doc.board.sync_version = r->sync_version;
        };
        const long before = last_seq(tenant);
        whole();
        std::vector<Json> saves;
        for (auto& r : logged_since(tenant, before))
            if (r.at("path") == "/rest/v1/rpc/save_board_atomic")
                saves.push_back(std::move(r));
        if (saves.size() != 1)
            throw std::runtime_error("no logged save");
        // The body (megabytes on one line) goes in a file of its own: curl reads config lines of
        // limited length.
        const fs::path cfg = dir / "save.curl", body = dir / "save.json";
        std::ofstream(body, std::ios::binary) << saves[0].at("body").get<std::string>();
        saves[0]["bodyLength"] = 0;
        std::ofstream(cfg) << curl_config(saves, tenant.url(), tenant.anon_key(), user.access_token,
                                          (dir / "reply.json").string())
                           << "data-binary = \"@" << body.string() << "\"\n";
        auto curl = [&] {
            reset();
            run_curl(cfg, "--no-progress-meter");
        };
        print_pair("whole save of 10,000 elements", "ours", "curl of the logged body",
                   alternate(9, whole, curl));
        reset();
        print_pair("save of 10,000 elements", "one-row delta", "whole save",
                   alternate(
                       9, [&] { tracked(true); }, [&] { tracked(false); }));
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_push: %s\n", e.what());
        return 1;
    }
    return 0;
}
