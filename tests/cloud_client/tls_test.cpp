// The TLS profile against real servers on 127.0.0.1: `openssl s_server` with a certificate from
// a CA made here, and a TCP listener that never answers.
#include "cloud/client/built_in.h"
#include "cloud/client/config.h"
#include "cloud/client/http.h"
#include "cloud/client/tls.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace tobrel;
using namespace tobrel::cloud;
using tobrel::testing::EnvVar;
using tobrel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// These tests run the client's real HTTP stack against local servers and check which of them it
// agrees to talk to, and for how long. Ca writes the certificate files with the openssl tool,
// SServer starts a server process from them, config_for() points a client configuration at its
// port and get() performs one request. The TLS test depends on its order: refusals come first,
// then the test root is added, and only then can a handshake succeed.
void run(const std::string& command) {
    // A failed ASSERT leaves only this function; the caller goes on to its next step.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A CA, and a server certificate for 127.0.0.1 that it signed.
struct Ca {
    fs::path ca, cert, key;
    // The CA must exist before the last command, which signs the server's request with it. The
    // CA's key stays in the directory and gets no field, as only this constructor uses it.
    explicit Ca(const fs::path& dir) : ca(dir / "ca.pem"), cert(dir / "server.pem"), key(dir / "server.key") {
        const std::string d = dir.string();
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=test-ca "
            "-keyout " +
            d + "/ca.key -out " + ca.string());
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout " +
            key.string() + " -out " + d + "/server.csr");
        // The client connects to an address, not a name, so the certificate must list it as an IP
        // entry. It is given when signing because `openssl x509 -req` does not copy extensions
        // from the request by default.
        tobrel::testing::write_file(dir / "ext", "subjectAltName=IP:127.0.0.1\n");
        run("openssl x509 -req -in " + d + "/server.csr -CA " + ca.string() + " -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext -out " + cert.string());
    }
};

// `openssl s_server -www` on an ephemeral port of 127.0.0.1, ended with the object.
class SServer {
public:
    SServer(const Ca& ca, const std::vector<std::string>& extra) {
        int out[2];
        // The object then keeps pid_ -1 and port_ 0, and the destructor has nothing to do.
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args = {"openssl",     "s_server",      "-accept",
                                             "127.0.0.1:0", "-cert",         ca.cert.string(),
                                             "-key",        ca.key.string(), "-www"};
            args.insert(args.end(), extra.begin(), extra.end());
            // The pointers lead into the strings of args, so args must be complete before this
            // loop and stay unchanged until execvp.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            // Reached only when execvp fails. _exit skips the exit handlers and the buffered
            // output that the child copied from the test process.
            _exit(127);
        }
        // While the parent held this end open, fgets would never see the end of the output if the
        // server died early.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        while (f && fgets(line, sizeof line, f)) {
            const std::string l(line);
            if (l.rfind("ACCEPT ", 0) == 0) {
                port_ = std::stoi(l.substr(l.rfind(':') + 1));
                break;
            }
        }
        // Kept open until the destructor: with the reading end closed, a later write by the server
        // would hit a broken pipe.
        out_ = f;
    }
    ~SServer() {
        // The check matters: kill with -1 would signal every process the user may signal. waitpid
        // then collects the child so that no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

CloudConfig config_for(const std::string& base) {
    EnvVar url(SUPABASE_URL_VAR, base.c_str());
    EnvVar key(SUPABASE_ANON_KEY_VAR, "k");
    auto c = load_cloud_config("", "");
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return std::move(*c);
}

// Asserts nothing itself, so that callers can examine refusals as well as successes on the
// finished transfer.
std::unique_ptr<Transfer> get(const CloudConfig& c, const std::string& path = "/") {
    HttpRequest r;
    r.url = c.base_url + path;
    auto t = std::make_unique<Transfer>(c, std::move(r));
    perform(*t);
    return t;
}

} // namespace

// In one process on purpose: the test root, once added, stays for the process.
TEST(CloudTls, OnlyBuiltInRootsAndTheTestHook) {
    TempDir tmp;
    Ca ca(tmp.path());
    // Declared after tmp and therefore destroyed before it: the server ends before its certificate
    // directory goes.
    SServer server(ca, {});
    ASSERT_GT(server.port(), 0);
    const CloudConfig config = config_for(server.url());

    // The CA in every place OpenSSL and libcurl look by default changes nothing.
    fs::create_directories(tmp / "certs");
    fs::copy_file(ca.ca, tmp / "certs" / "ca.pem");
    // Creates the hash-named links by which OpenSSL finds certificates in a directory; without
    // them SSL_CERT_DIR would have no effect to test.
    run("openssl rehash " + (tmp / "certs").string());
    {
        EnvVar file("SSL_CERT_FILE", ca.ca.c_str());
        EnvVar dir("SSL_CERT_DIR", (tmp / "certs").c_str());
        EnvVar curl_bundle("CURL_CA_BUNDLE", ca.ca.c_str());
        // The second round shows that the first attempt did not leave the CA trusted.
        for (int i = 0; i < 2; ++i) {
            auto t = get(config);
            EXPECT_EQ(t->state(), Transfer::State::NoResponse);
            // Tells a refused certificate from a server that merely could not be reached.
            EXPECT_NE(t->failure().find("certificate"), std::string::npos) << t->failure();
        }
    }
    // Nothing was added to the process's store by those attempts.
    EXPECT_EQ(tls::trusted_root_count(), built_in::ROOT_COUNT);

#ifdef TOBREL_TEST_HOOKS
    ASSERT_TRUE(tls::add_test_root(tobrel::testing::read_file(ca.ca)).ok());
    EXPECT_EQ(tls::trusted_root_count(), built_in::ROOT_COUNT + 1);
    // Same server and configuration as in the refused attempts; only the added root differs.
    auto t = get(config);
    EXPECT_EQ(t->state(), Transfer::State::Done) << t->failure();
    EXPECT_EQ(t->status(), 200);
    // A server outside the profile is refused even with its CA trusted: TLS 1.1 only, and TLS 1.2
    // offering only suites without forward secrecy.
    SServer old(ca, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    SServer rsa_kx(ca, {"-tls1_2", "-cipher", "AES128-SHA256"});
    SServer tls12(ca, {"-tls1_2"});
    for (const SServer* s : {&old, &rsa_kx}) {
        ASSERT_GT(s->port(), 0);
        auto r = get(config_for(s->url()));
        EXPECT_EQ(r->state(), Transfer::State::NoResponse) << s->url();
    }
    // The counterpart to rsa_kx: TLS 1.2 with the default suites works, so that refusal was due to
    // the suite and not to the version.
    auto ok12 = get(config_for(tls12.url()));
    EXPECT_EQ(ok12->status(), 200) << ok12->failure();
#else
    GTEST_SKIP() << "the test root hook exists only in test builds";
#endif
}

TEST(CloudTls, WholeRequestLimitIsThirtySeconds) {
    // A listener that takes the connection and never answers (held for 35 s at most).
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    // The port was left 0 for the system to choose; this writes the chosen one into a.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<bool> done{false};
    std::thread holder([&] {
        const int c = accept(fd, nullptr, nullptr);
        // 350 steps of 100 ms make 35 s, more than the 31 s allowed below, so the listener never
        // hangs up before the client does.
        for (int i = 0; i < 350 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c >= 0)
            close(c);
    });
    const CloudConfig config = config_for("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    const auto start = std::chrono::steady_clock::now();
    auto t = get(config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Set before join, which would otherwise wait out the rest of the 35 s.
    done = true;
    holder.join();
    close(fd);
    EXPECT_EQ(t->state(), Transfer::State::NoResponse);
    EXPECT_NE(t->failure().find("timed out"), std::string::npos) << t->failure();
    // The lower bound rules out a shorter limit or a failed connection, the upper one leaves a
    // second of slack.
    EXPECT_GE(seconds, 29.0);
    EXPECT_LE(seconds, 31.0);
}
