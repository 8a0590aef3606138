// `sync_all`, the whole two-way sync of an account, against the stand-in (the program starts and
// stops its own), each figure paired with the same requests as the stand-in logged them, sent
// again by libcurl in this process.
//
// First sync: 100 local boards of 1,000 elements (every kind but images, whose bytes would go to
// the object store) into an empty account; the reference replays that cycle's requests (the
// listings and the 100 board saves, bodies as logged) five at a time into another empty account.
// Idle sync: an account of 1,000 synced boards with nothing changed, against its two listings
// replayed side by side (each cycle timed once the previous one's lastSyncAt write, finished after
// its reply, is done, and again without that wait); then the cycle's pull alone against the same
// replay. Every run of either side starts from a fresh account (not timed).
//
// The cycle takes its token from the secret store: run it under scripts/with-keyring.sh.
#include "board_sample.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "cloud/full_sync/full_sync.h"
#include "cloud/pull/pull.h"
#include "cloud/sync/sync_result.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "core/time_text.h"
#include "paired.h"
#include "standin_replay.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/store.h"
#include "sync_state/sync_state.h"

#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using namespace tobrel;
using namespace tobrel::bench;
using Json = nlohmann::json;

namespace {

constexpr int BOARDS = 100;
constexpr std::size_t ELEMENTS = 1000;
constexpr int IDLE_BOARDS = 1000;
// An idle pair takes about 40 ms: enough of them that one run's median says more than its noise.
constexpr int IDLE_PAIRS = 41;

struct NoEvents : EventSink {
    void emit(std::string_view, std::string) override {}
};

struct Account {
    testing::StandInTenant tenant = testing::StandIn::get().new_tenant();
    testing::StandInUser user = tenant.create_user("bench@example.test");
};

// The process signed in to `a`: its backend, its session in the secret store, its data area.
void sign_in(const Account& a) {
    setenv(cloud::SUPABASE_URL_VAR, a.tenant.url().c_str(), 1);
    setenv(cloud::SUPABASE_ANON_KEY_VAR, a.tenant.anon_key().c_str(), 1);
    cloud::StoredCredentials c{a.user.id, a.user.access_token, a.user.refresh_token,
                               format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                               a.user.email};
    if (auto ok = cloud::store_credentials_with_timeout(c); !ok)
        throw std::runtime_error("keyring: " + ok.error());
    cloud::reset_refresh_state();
    if (!storage::set_current_user(a.user.id))
        throw std::runtime_error("set_current_user");
}

// A working board's mix, its images made notes of the same place and size.
std::vector<model::Element> board_elements(const std::string& id) {
    auto elements = realistic_board(ELEMENTS, id).elements;
    for (auto& e : elements)
        if (const auto* img = e.as<model::Element::Image>()) {
            model::NoteElement n;
            n.id = img->id;
            n.x = img->x, n.y = img->y, n.width = img->width, n.height = img->height,
            n.z_index = img->z_index;
            n.title = "Picture note";
            n.content = "A note where a picture was.";
            n.locked = false;
            e.kind = n;
        }
    return elements;
}

// The requests the tenant's API answered, in the order they started.
std::vector<Json> logged(testing::StandInTenant& t) {
    std::vector<Json> out;
    for (const auto& r : t.requests())
        if (r.at("path").get<std::string>().rfind("/rest/v1/", 0) == 0)
            out.push_back(r);
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a.at("seq") < b.at("seq"); });
    return out;
}

Json run_sync_all() {
    NoEvents events;
    auto r = cloud::full_sync::sync_all(events);
    if (!r)
        throw std::runtime_error("sync_all failed: " + r.error());
    Json out = Json::parse(cloud::sync::serialize_sync_result(*r));
    if (!out.at("errors").empty())
        throw std::runtime_error("sync_all: " + out.dump().substr(0, 400));
    return out;
}

int count_of(testing::StandInTenant& t, const std::string& table) {
    return t.sql("select count(*)::int as n from " + table).at(0).at("n").get<int>();
}

} // namespace

// With an argument ("first" or "idle") only that part runs.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    try {
        log::set_outputs({}); // a line per board would time the terminal
        StandInRun run(std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh", TOBREL_BENCH_STATE);
        const char* t = std::getenv("TMPDIR");
        const fs::path dir =
            fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-full-sync-" + std::to_string(getpid()));
        storage::set_app_data_dir(dir / "app");

        if (only.empty() || only == "first") {
            // The local boards once, in a data area copied into each fresh account's.
            const fs::path pattern = dir / "pattern";
            std::vector<std::string> ids;
            {
                Account maker;
                sign_in(maker);
                auto area = *storage::resolve_data_area();
                for (int i = 0; i < BOARDS; ++i) {
                    auto b = storage::create_board(area, "Board " + std::to_string(i), std::nullopt);
                    if (!b)
                        throw std::runtime_error(b.error());
                    model::BoardData doc = *storage::read_board_file(b->id);
                    doc.elements = board_elements(b->id);
                    if (auto ok = storage::save_board(area, doc); !ok)
                        throw std::runtime_error(ok.error());
                    ids.push_back(b->id);
                }
                (void)storage::set_current_user(std::nullopt);
                fs::copy(area.root, pattern, fs::copy_options::recursive);
            }
            std::unique_ptr<Account> ours_account, their_account;
            std::vector<Json> requests; // the first measured cycle's
            auto prepare_ours = [&] {
                ours_account.reset();
                ours_account = std::make_unique<Account>();
                fs::copy(pattern, dir / "app" / "users" / ours_account->user.id, fs::copy_options::recursive);
                // The copy replaced the files behind the store: it forgets what it knew of them,
                // as a process that starts with these files knows nothing of them.
                for (const auto& id : ids)
                    storage::forget_board(id);
                sign_in(*ours_account);
            };
            auto ours = [&] { run_sync_all(); };
            auto prepare_theirs = [&] {
                if (requests.empty()) {
                    requests = logged(ours_account->tenant);
                    if (count_of(ours_account->tenant, "boards") != BOARDS ||
                        count_of(ours_account->tenant, "elements") != BOARDS * static_cast<int>(ELEMENTS))
                        throw std::runtime_error("the first sync did not store every board");
                }
                their_account.reset();
                their_account = std::make_unique<Account>();
            };
            auto theirs = [&] {
                replay_with_libcurl(requests, their_account->tenant.url(), their_account->tenant.anon_key(),
                                    their_account->user.access_token, 5);
            };
            auto p = alternate_prepared(5, prepare_ours, ours, prepare_theirs, theirs);
            if (count_of(their_account->tenant, "elements") != BOARDS * static_cast<int>(ELEMENTS))
                throw std::runtime_error("the replay did not store every board");
            std::map<std::string, int> kinds; // "METHOD /path" without the query
            for (const auto& r : requests) {
                const std::string path = r.at("path").get<std::string>();
                ++kinds[r.at("method").get<std::string>() + " " + path.substr(0, path.find('?'))];
            }
            std::string what;
            for (const auto& [k, n] : kinds)
                what += (what.empty() ? "" : ", ") + std::to_string(n) + " " + k;
            std::printf("first sync_all sends: %s\n", what.c_str());
            print_pair("first sync_all, 100 x 1,000 (" + std::to_string(requests.size()) + " requests)",
                       "ours", "libcurl x5", p);
            (void)storage::set_current_user(std::nullopt);
            ours_account.reset();
            their_account.reset();
        }

        if (only.empty() || only == "idle") {
            Account idle;
            idle.tenant.sql(
                "insert into boards (id, user_id, name, updated_at) select 'b' || lpad(g::text, 4, '0'), "
                "$1, 'Board ' || g, now() - interval '1 hour' - g * interval '1 second' "
                "from generate_series(1, $2) g",
                Json::array({idle.user.id, IDLE_BOARDS}));
            sign_in(idle);
            run_sync_all(); // downloads the boards, adopts their order
            run_sync_all(); // settles what the first left owed
            idle.tenant.clear_requests();
            run_sync_all();
            const std::vector<Json> listings = logged(idle.tenant);
            for (const auto& r : listings)
                if (r.at("method") != "GET" ||
                    r.at("path").get<std::string>().rfind("/rest/v1/boards?", 0) != 0)
                    throw std::runtime_error("the idle cycle sent " + r.at("method").get<std::string>() +
                                             " " + r.at("path").get<std::string>());
            auto replay = [&] {
                replay_with_libcurl(listings, idle.tenant.url(), idle.tenant.anon_key(),
                                    idle.user.access_token, 2);
            };
            // A cycle answers before its lastSyncAt write is flushed; in use the next one starts 5 s
            // later. Here they follow each other at once, so the first pairing lets the previous
            // cycle's write finish (untimed: it holds the sync-state lock until then), the second
            // does not.
            auto write_done = [] { std::lock_guard settled(sync_state::SYNC_STATE_LOCK); };
            auto p = alternate_prepared(
                IDLE_PAIRS, write_done, [&] { run_sync_all(); }, [] {}, replay);
            print_pair("idle sync_all, 1,000 synced boards (" + std::to_string(listings.size()) + " GETs)",
                       "ours", "libcurl x2", p);
            print_pair("  the same, the last cycle's write not waited for", "ours", "libcurl x2",
                       alternate(
                           IDLE_PAIRS, [&] { run_sync_all(); }, replay));
            // How much of that is the cycle's pull, which sends the same two listings.
            NoEvents events;
            const std::string token = idle.user.access_token;
            auto pull = [&] {
                auto r = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return token; });
                if (!r || !r->errors.empty())
                    throw std::runtime_error("idle pull failed");
            };
            print_pair("  its pull alone", "pull", "libcurl x2", alternate(IDLE_PAIRS, pull, replay));
            // The one step every cycle must take that the replay does not: the session read from
            // the secret store before the first call. Its share of the budget is beyond the sync's code.
            auto read_then_replay = [&] {
                auto t = cloud::get_valid_access_token(events);
                if (!t)
                    throw std::runtime_error("the secret store gave no token: " + t.error());
                replay();
            };
            print_pair("  the secret-store read, then the same replay", "read + libcurl x2", "libcurl x2",
                       alternate(IDLE_PAIRS, read_then_replay, replay));
            (void)storage::set_current_user(std::nullopt);
        }
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_full_sync: %s\n", e.what());
        return 1;
    }
    return 0;
}
