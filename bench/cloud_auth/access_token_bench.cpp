// get_valid_access_token with a fresh stored token (no refresh, no request): the guarded read of
// the session record from gnome-keyring on the secret store's worker, against the five item
// lookups that read it before (made directly on the calling thread with libsecret). Median and p99 of single
// calls, paired call by call. Runs itself under scripts/with-keyring.sh (a private D-Bus session
// and keyring), so the user's own keyring is never touched.
#include "cloud/auth/desktop_store.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/time_text.h"
#include "paired.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tobrel::bench;
namespace cloud = tobrel::cloud;

namespace {

struct NullSink : tobrel::EventSink {
    void emit(std::string_view, std::string) override {}
};

const SecretSchema* schema() {
    static const SecretSchema s = {"com.tobrel.desktop.Session",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

void direct_lookups() {
    for (const char* name : {"refresh_token", "user_id", "user_email", "access_token", "expires_at"}) {
        gchar* v = secret_password_lookup_sync(schema(), nullptr, nullptr, "service", cloud::KEYRING_SERVICE,
                                               "username", name, nullptr);
        if (!v) {
            std::fprintf(stderr, "lookup failed\n");
            std::exit(1);
        }
        secret_password_free(v);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("TOBREL_BENCH_KEYRING")) { // once: the launcher runs this program again inside
        setenv("TOBREL_BENCH_KEYRING", "1", 1);
        const std::string launcher = std::string(TOBREL_SOURCE_DIR) + "/scripts/with-keyring.sh";
        execl("/bin/bash", "bash", launcher.c_str(), argv[0], static_cast<char*>(nullptr));
        std::perror("with-keyring.sh");
        return 1;
    }
    (void)argc;
    const std::string expiry =
        tobrel::format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1));
    const cloud::StoredCredentials record{"7d1c4a52-user", "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl",
                                          "refresh-token-43chars", expiry, "owner@example.test"};
    if (!cloud::store_credentials_with_timeout(record).ok()) {
        std::fprintf(stderr, "bench_cloud_auth: storing the session failed\n");
        return 1;
    }
    NullSink sink;
    auto p = alternate(
        400,
        [&] {
            auto r = cloud::get_valid_access_token(sink);
            if (!r.ok()) {
                std::fprintf(stderr, "bench_cloud_auth: %s\n", r.error().c_str());
                std::exit(1);
            }
        },
        direct_lookups);
    print_pair("get_valid_access_token, fresh token", "ours", "5 direct lookups", p);
    std::printf("  ours: median %.2f ms, p99 %.2f ms (goal: median under 5 ms); direct: median %.2f ms, p99 "
                "%.2f ms\n",
                median(p.a), quantile(p.a, 0.99), median(p.b), quantile(p.b, 0.99));
    return 0;
}
