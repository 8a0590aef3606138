// The sharing commands' request steps and reply writing against the stand-in, each figure paired
// with curl making the same request(s) in one process:
//   - the boards shared with the user, 5,000 rows / curl of the one request;
//   - a board's share links, 5,000 rows / curl of the one request;
//   - a shared board of 10,000 elements (board row and eleven element pages) / curl of the same.
// The program starts its own stand-in (`devbackend.sh start --tls`) and stops it at the end.
#include "cloud/sharing/sharing.h"
#include "paired.h"
#include "standin_replay.h"
#include "json/json.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
namespace cloud = tobrel::cloud;
using namespace tobrel::bench;
using nlohmann::json;
using tobrel::testing::StandIn;
using tobrel::testing::StandInTenant;

namespace {

const std::string STATE = TOBREL_BENCH_STATE;
const std::string SCRIPT = std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh";

fs::path scratch() {
    const char* t = std::getenv("TMPDIR");
    fs::path d = fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-sharing-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
}

cloud::CloudConfig config_for(const std::string& url, const std::string& key) {
    auto c = cloud::load_cloud_config(url, key);
    if (!c.ok())
        throw std::runtime_error(c.error());
    return std::move(*c);
}

template <typename T>
void written(const tobrel::cloud::CloudResult<T>& r, std::size_t rows, std::size_t (*count)(const T&)) {
    if (!r.ok())
        throw std::runtime_error(r.error().to_string());
    if (count(*r) != rows)
        throw std::runtime_error("wrong row count");
    auto text = tobrel::json::to_text(*r);
    if (!text.ok())
        throw std::runtime_error(text.error());
}

// One paired figure: ours (the request step and the reply's JSON) against curl of the requests
// ours made, replayed from the stand-in's log.
void pair(StandInTenant& t, const cloud::AuthorizedConfig& auth, const fs::path& cfg,
          const std::string& label, const std::function<void()>& ours) {
    const long before = last_seq(t);
    ours();
    const auto requests = logged_since(t, before);
    std::ofstream(cfg) << curl_config(requests, t.url(), t.anon_key(), auth.token);
    auto p = alternate(15, ours, [&] { run_curl(cfg); });
    print_pair(label + " (" + std::to_string(requests.size()) + " requests)", "ours", "curl", p);
}

} // namespace

int main() {
    try {
        StandInRun run(SCRIPT, STATE);
        const fs::path dir = scratch();
        auto t = StandIn::get().new_tenant();
        auto owner = t.create_user("owner@bench.test", "password-1", true, "Owner");
        auto reader = t.create_user("reader@bench.test");
        t.sql("insert into boards (id, user_id, name) select 's' || g, $1, 'Shared board ' || g "
              "from generate_series(1, 5000) g",
              json::array({owner.id}));
        t.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
              "select 's' || g, $1, 'reader@bench.test', case when g % 3 = 0 then 'edit' else 'view' end "
              "from generate_series(1, 5000) g",
              json::array({reader.id}));
        t.sql("insert into share_links (board_id, token, access_level, expires_at, password_hash, max_uses, "
              "created_by) "
              "select 's1', md5(g::text) || md5((g + 1)::text), 'view', now() + interval '7 days', "
              "case when g % 2 = 0 then 'x' end, case when g % 5 = 0 then 10 end, $1 from generate_series(1, "
              "5000) g",
              json::array({owner.id}));
        t.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
              "z_index, data) "
              "select 's2', 'e' || lpad(g::text, 5, '0'), $1, 'note', g, g * 2, 240, 160, 0, g, "
              "json_build_object('text', 'A note of a working board, number ' || g, 'color', '#fde68a') "
              "from generate_series(1, 10000) g",
              json::array({owner.id}));
        const cloud::AuthorizedConfig as_reader{config_for(t.url(), t.anon_key()), reader.access_token};
        const cloud::AuthorizedConfig as_owner{config_for(t.url(), t.anon_key()), owner.access_token};

        pair(t, as_reader, dir / "shared.curl", "get_shared_with_me_boards 5,000", [&] {
            written<std::vector<cloud::SharedWithMeBoard>>(cloud::fetch_shared_with_me(as_reader, reader.id),
                                                           5000, [](const auto& v) { return v.size(); });
        });
        pair(t, as_owner, dir / "links.curl", "list_share_links 5,000", [&] {
            written<std::vector<cloud::ShareLinkDetails>>(cloud::fetch_share_links(as_owner, "s1"), 5000,
                                                          [](const auto& v) { return v.size(); });
        });
        pair(t, as_reader, dir / "board.curl", "load_shared_board 10,000 elements", [&] {
            written<cloud::SharedBoardContent>(cloud::fetch_shared_board(as_reader, "s2"), 10000,
                                               [](const auto& c) { return c.elements.size(); });
        });
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_sharing: %s\n", e.what());
        return 1;
    }
    return 0;
}
