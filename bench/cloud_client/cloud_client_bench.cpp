// The backend client against the stand-in backend on this machine, each figure paired with the
// same requests made by the curl tool (one process, keep-alive) or by plain libcurl:
//   - list_cloud_boards of 10,000 boards (ten pages) / curl of the same ten requests;
//   - fetch_board_data of a board of 10,000 elements / curl of its eleven requests;
//   - a 50 MiB signed image download (function call and object GET) / curl of the same two;
//   - the peak resident memory of a download refused in a 1 GiB body without a length;
//   - 100 operations over HTTPS, each with a new configuration / 100 plain libcurl handles that
//     each read a CA bundle file (the usual client), and / the same operations over plain HTTP.
// The program starts its own stand-in (`devbackend.sh start --tls`) and stops it at the end.
#include "cloud/client/board_fetch.h"
#include "cloud/client/listing.h"
#include "cloud/client/signed_download.h"
#include "cloud/client/tls.h"
#include "paired.h"
#include "standin_replay.h"
#include "support/devbackend.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace cloud = tobrel::cloud;
using namespace tobrel::bench;
using nlohmann::json;
using tobrel::testing::StandIn;
using tobrel::testing::StandInTenant;

namespace {

const std::string STATE = TOBREL_BENCH_STATE;
const std::string SCRIPT = std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh";

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An unset or empty TMPDIR falls back to /tmp. The process id keeps the files of simultaneous runs
// apart, and main removes the directory after the last benchmark.
fs::path scratch() {
    const char* t = std::getenv("TMPDIR");
    fs::path d = fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-cloud-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
}

// Turns a failed result into an exception, which main's handler prints.
cloud::CloudConfig config_for(const std::string& url, const std::string& key) {
    auto c = cloud::load_cloud_config(url, key);
    if (!c.ok())
        throw std::runtime_error(c.error());
    return std::move(*c);
}

struct Account {
    StandInTenant tenant;
    tobrel::testing::StandInUser user;
    cloud::CloudConfig config;
};

// A new tenant and user per call, so that benchmarks can reuse ids such as 'b1' and their logged
// requests do not mix. The user and the configuration are made from the tenant before it is moved
// into the result.
Account account() {
    auto tenant = StandIn::get().new_tenant();
    auto user = tenant.create_user("bench@example.test");
    auto config = config_for(tenant.url(), tenant.anon_key());
    return Account{std::move(tenant), std::move(user), std::move(config)};
}

// The pattern bench_fetch and bench_download follow too: fill the tenant, note the log position,
// make one checked call untimed, turn the requests it logged into a curl configuration, then time
// both sides in alternation. The reference thus sends what the client really sent, even when its
// paging changes.
void bench_listing(const fs::path& dir) {
    auto a = account();
    // Padding to five digits, b00001 to b10000, makes the text order of the ids the same as the
    // numeric order.
    a.tenant.sql(
        "insert into boards (id, user_id, name) select 'b' || lpad(g::text, 5, '0'), $1, 'Board ' || g "
        "from generate_series(1, 10000) g",
        json::array({a.user.id}));
    // Must be read before the call whose requests are to be replayed, as logged_since takes what
    // came after this mark.
    const long before = last_seq(a.tenant);
    auto first = cloud::list_cloud_boards(a.config, a.user.access_token, std::nullopt);
    if (!first.ok() || first->size() != 10000)
        throw std::runtime_error("listing failed");
    const auto requests = logged_since(a.tenant, before);
    const fs::path cfg = dir / "list.curl";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl reads it.
    std::ofstream(cfg) << curl_config(requests, a.tenant.url(), a.tenant.anon_key(), a.user.access_token);
    auto p = alternate(
        15,
        [&] {
            auto r = cloud::list_cloud_boards(a.config, a.user.access_token, std::nullopt);
            if (!r.ok() || r->size() != 10000)
                throw std::runtime_error("listing failed");
        },
        [&] { run_curl(cfg); });
    print_pair("list_cloud_boards 10,000 (" + std::to_string(requests.size()) + " requests)", "ours", "curl",
               p);
}

void bench_fetch(const fs::path& dir) {
    auto a = account();
    a.tenant.sql("insert into boards (id, user_id, name) values ('big', $1, 'Big')",
                 json::array({a.user.id}));
    // Row g gets x = g, y = 2g and z_index g, so row 3 lies at 3, 6.
    a.tenant.sql("insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
                 "z_index, data) "
                 "select 'big', 'e' || lpad(g::text, 5, '0'), $1, 'note', g, g * 2, 240, 160, 0, g, "
                 "json_build_object('text', 'A note of a working board, number ' || g, 'color', '#fde68a') "
                 "from generate_series(1, 10000) g",
                 json::array({a.user.id}));
    const long before = last_seq(a.tenant);
    auto first = cloud::fetch_board_data(a.config, a.user.access_token, "big");
    // A successful result can still hold no board, so *first is tested before its elements are
    // counted.
    if (!first.ok() || !*first || (*first)->elements.size() != 10000)
        throw std::runtime_error("fetch failed");
    const auto requests = logged_since(a.tenant, before);
    const fs::path cfg = dir / "fetch.curl";
    std::ofstream(cfg) << curl_config(requests, a.tenant.url(), a.tenant.anon_key(), a.user.access_token);
    auto p = alternate(
        15,
        [&] {
            // The count was checked once above; the timed call tests just that a board came back.
            auto r = cloud::fetch_board_data(a.config, a.user.access_token, "big");
            if (!r.ok() || !*r)
                throw std::runtime_error("fetch failed");
        },
        [&] { run_curl(cfg); });
    print_pair("fetch_board_data 10,000 (" + std::to_string(requests.size()) + " requests)", "ours", "curl",
               p);
}

// The nested braces become a JSON object, since each inner pair starts with a string. The count
// has to cover the object GETs of a whole benchmark, curl's included: bench_download passes 1000,
// bench_refused_body_memory 3 for its three rounds.
json object_gets(int count) {
    return {{"method", "GET"}, {"host", "objects"}, {"count", count}};
}

void bench_download(const fs::path& dir) {
    auto a = account();
    a.tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B')", json::array({a.user.id}));
    const std::string path = a.user.id + "/b1/photo.webp";
    // The object store streams 50 MiB (the largest image accepted) with its length.
    a.tenant.add_fault(object_gets(1000), {{"type", "huge"},
                                           {"bytes", cloud::MAX_CLOUD_IMAGE_BYTES},
                                           {"contentLength", true},
                                           {"contentType", "image/webp"}});
    const long before = last_seq(a.tenant);
    auto first = cloud::download_image_via_signed_url(a.config, a.user.access_token, path);
    // The size matters here as well as success: the rates below are computed from this constant,
    // not from the bytes received.
    if (!first.ok() || first->size() != cloud::MAX_CLOUD_IMAGE_BYTES)
        throw std::runtime_error("download failed: " +
                                 (first.ok() ? std::string("size") : first.error().to_string()));
    const auto requests = logged_since(a.tenant, before);
    const fs::path cfg = dir / "download.curl";
    std::ofstream(cfg) << curl_config(requests, a.tenant.url(), a.tenant.anon_key(), a.user.access_token);
    // The same, with the bytes landing in memory (a file on a memory file system) as ours do.
    const fs::path shm_file = "/dev/shm/tobrel-bench-download-" + std::to_string(getpid());
    // Built from the same logged requests as the first configuration; the output file is the one
    // difference.
    const fs::path cfg_shm = dir / "download-shm.curl";
    std::ofstream(cfg_shm) << curl_config(requests, a.tenant.url(), a.tenant.anon_key(), a.user.access_token,
                                          shm_file.string());
    // Shared by both pairings, so the client does the same work against either curl target.
    auto ours = [&] {
        auto r = cloud::download_image_via_signed_url(a.config, a.user.access_token, path);
        if (!r.ok())
            throw std::runtime_error("download failed");
    };
    const double mib = double(cloud::MAX_CLOUD_IMAGE_BYTES) / (1024 * 1024);
    auto p = alternate(10, ours, [&] { run_curl(cfg); });
    print_pair("50 MiB signed download, curl to /dev/null", "ours", "curl", p);
    // The rate ratio is the inverse of the time ratio: 125 ms against 100 ms is 1.25 in time, 400
    // against 500 MiB/s in rate, and so 0.8, just meeting the goal.
    std::printf("  rate: ours %.0f MiB/s, curl %.0f MiB/s, ours / curl %.2f (goal >= 0.8)\n",
                mib / p.a_ms() * 1000, mib / p.b_ms() * 1000, 1.0 / p.ratio());
    auto q = alternate(10, ours, [&] {
        // The file is removed within curl's turn, which frees its memory and lets the next
        // download start without it.
        run_curl(cfg_shm);
        fs::remove(shm_file);
    });
    print_pair("50 MiB signed download, curl to /dev/shm", "ours", "curl", q);
    std::printf("  rate: ours %.0f MiB/s, curl %.0f MiB/s, ours / curl %.2f (goal >= 0.8)\n",
                mib / q.a_ms() * 1000, mib / q.b_ms() * 1000, 1.0 / q.ratio());
}

// Reads one number from a line such as "VmRSS:   1234 kB", giving 1234; atol skips the blanks and
// stops at the unit. The field must include its colon, or atol would meet the colon first and
// return 0. A missing field gives -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

void bench_refused_body_memory() {
    auto a = account();
    a.tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B')", json::array({a.user.id}));
    const std::string path = a.user.id + "/b1/photo.webp";
    // Without a length in the headers, the client can find out that 1 GiB is too much just by
    // counting what arrives, so this measures how much it holds by then.
    a.tenant.add_fault(
        object_gets(3),
        {{"type", "huge"}, {"bytes", 1LL << 30}, {"contentLength", false}, {"contentType", "image/webp"}});
    for (int i = 0; i < 3; ++i) {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from the current size
        // Read after the reset and before the call, so that peak minus base is the growth during
        // the download. With 20480 KiB before and a peak of 51200 KiB the line reports 30.0 MiB
        // over 20.0 MiB.
        const long base = status_kib("VmRSS:");
        const double t0 = now_ms();
        auto r = cloud::download_image_via_signed_url(a.config, a.user.access_token, path);
        const double ms = now_ms() - t0;
        const long peak = status_kib("VmHWM:");
        std::printf("1 GiB body without a length, refused: %s in %.0f ms; peak RSS %.1f MiB over %.1f MiB "
                    "(goal < 60 MiB over)\n",
                    r.ok() ? "ACCEPTED (wrong)" : r.error().message.c_str(), ms, (peak - base) / 1024.0,
                    base / 1024.0);
    }
}

// One operation of the usual client: a fresh libcurl handle that reads a CA bundle file.
void plain_curl_get(const std::string& url, const std::string& key, const std::string& token,
                    const std::string& ca_bundle) {
    // A new handle has no open connection to reuse, so each call pays for a connection, a TLS
    // handshake and the reading of the bundle.
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("apikey: " + key).c_str());
    // libcurl keeps a pointer to this list and does not copy it, so it is freed after the
    // transfer.
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str());
    // The asterisk matches every host, which keeps proxy settings in the environment from
    // rerouting the request.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs. Returning anything but the size received would make libcurl abort
    // the transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // libcurl reports success for an HTTP error reply by default, so the status is checked too.
    // The throw comes after the cleanup, so the handle and the headers are released either way.
    if (rc != CURLE_OK || status != 200)
        throw std::runtime_error("plain curl request failed");
}

void bench_tls(const fs::path& dir) {
    auto& standin = StandIn::get();
    if (standin.tls_url().empty())
        throw std::runtime_error("the stand-in has no HTTPS port");
    const std::string ca_pem = read_text(standin.ca_file());
    if (auto r = cloud::tls::add_test_root(ca_pem); !r.ok())
        throw std::runtime_error(r.error());
    auto a = account();
    a.tenant.sql("insert into boards (id, user_id, name) select 'b' || g, $1, 'Board ' || g from "
                 "generate_series(1, 10) g",
                 json::array({a.user.id}));
    // The same tenant over HTTPS: the key selects it whatever port the request came in on.
    const std::string tls_base = standin.tls_url();
    const fs::path bundle = dir / "bundle.pem";
    {
        // The inner block closes the stream, so the bundle is completely written before libcurl
        // opens it. The line break after each certificate keeps one file's END line from running
        // into the next one's BEGIN line.
        std::ofstream out(bundle);
        for (const auto& f : fs::directory_iterator("/usr/share/ca-certificates/mozilla"))
            out << read_text(f.path()) << "\n";
        out << ca_pem;
    }
    // With an empty base this is just the path and query, to be put after tls_base.
    const std::string list_path = cloud::build_board_list_url("", std::nullopt, "id,name");
    // The configuration is built inside the operation, so its cost is part of the time. The 10 is
    // the number of boards inserted above.
    auto op = [&](const std::string& base) {
        auto config = config_for(base, a.tenant.anon_key());
        auto r = cloud::list_cloud_boards(config, a.user.access_token, std::nullopt);
        if (!r.ok() || r->size() != 10)
            throw std::runtime_error("operation failed");
    };
    // Each timed turn covers this many operations, so a printed time is for 100 of them, not for
    // one.
    const int N = 100;
    auto p = alternate(
        5,
        [&] {
            for (int i = 0; i < N; ++i)
                op(tls_base);
        },
        [&] {
            for (int i = 0; i < N; ++i)
                plain_curl_get(tls_base + list_path, a.tenant.anon_key(), a.user.access_token,
                               bundle.string());
        });
    print_pair("100 HTTPS operations, new configurations", "ours", "libcurl+CA file", p);
    // The same operation on the same tenant with a different base address, so the ratio shows what
    // HTTPS adds.
    auto q = alternate(
        5,
        [&] {
            for (int i = 0; i < N; ++i)
                op(tls_base);
        },
        [&] {
            for (int i = 0; i < N; ++i)
                op(a.tenant.url());
        });
    print_pair("100 operations, HTTPS / plain HTTP", "https", "http", q);
}

} // namespace

int main() {
    try {
        // Comes before other use of libcurl, here or in the client, since global setup must not
        // race with transfers on other threads.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Must exist before the first account() call and outlive the last benchmark. As a local of
        // the try block it is also destroyed when a benchmark throws, before the handler prints
        // the message.
        StandInRun run(SCRIPT, STATE);
        const fs::path dir = scratch();
        bench_listing(dir);
        bench_fetch(dir);
        bench_download(dir);
        bench_refused_body_memory();
        bench_tls(dir);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_client: %s\n", e.what());
        return 1;
    }
    return 0;
}
