/*
 * Takes an update through its whole path against a local HTTPS server: check() reads a manifest,
 * download() fetches the package it names and verifies the signature, and install() puts the bytes
 * in place. Each step needs the result of the one before. TestKey makes signatures with libsodium
 * in minisign's layout, and the fixture publishes them together with a matching configuration. The
 * tests then vary one part, such as the signature, the signed version or the CA. After a refused
 * download they check that the old executable is still there.
 */
#include "shell/local_servers.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/updater.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

using namespace tobrel;
using namespace tobrel::shell::plugins;
namespace fs = std::filesystem;

namespace {

// A minisign key pair made for the test, and signatures in minisign's file format.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Random, not derived from the key. It links a signature to its key because pubkey() and
    // sign() both write it.
    unsigned char id[8];

    // sodium_init() has to come before the other libsodium calls. It returns 1 when the library is
    // already set up, so a second TestKey passes the check too.
    TestKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    // Prints the id from its last byte to its first, as a little-endian number: bytes 01 02 up to
    // 08 give 0807060504030201. Each snprintf ends with a NUL that the next one overwrites; the
    // last NUL lands in hex[16], hence 17 characters.
    std::string id_hex() const {
        char hex[17];
        for (int i = 0; i < 8; ++i)
            std::snprintf(hex + 2 * i, 3, "%02X", id[7 - i]);
        return hex;
    }
    // The configured form: base64 of the two-line public-key file.
    std::string pubkey() const {
        // The lengths are given because random bytes may contain a NUL. The parts make 2 + 8 + 32
        // = 42 bytes, or 56 characters of base64.
        std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                          std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return minisign::base64_encode("untrusted comment: minisign public key " + id_hex() + "\n" +
                                       minisign::base64_encode(raw) + "\n");
    }
    // The trusted comment names the signed version, as the release signing writes it.
    std::string sign(const std::string& data, bool prehashed = true, int flip_byte = -1,
                     const std::string& version = "0.8.12") const {
        // Holds the 64-byte digest that is signed in place of the data when prehashed. `m` may
        // point here, so the buffer has to live until the signature is made.
        unsigned char msg[crypto_generichash_BYTES_MAX];
        const unsigned char* m = reinterpret_cast<const unsigned char*>(data.data());
        std::size_t mlen = data.size();
        if (prehashed) {
            crypto_generichash(msg, sizeof msg, m, mlen, nullptr, 0);
            m = msg;
            mlen = sizeof msg;
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, m, mlen, sk);
        // The bit is flipped before the second signature is made below. That one still matches, so
        // the package signature is the sole thing wrong. The index must be below
        // crypto_sign_BYTES.
        if (flip_byte >= 0)
            sig[flip_byte] ^= 0x01;
        // An empty version leaves the field out altogether, which is how a test gets a signature
        // that names no version.
        const std::string comment =
            "timestamp:1700000000\tfile:tobrel" + (version.empty() ? std::string() : "\tversion:" + version);
        // The second signature covers the first signature's bytes followed by the comment, so
        // neither can be exchanged without breaking it.
        std::string global_msg(reinterpret_cast<const char*>(sig), sizeof sig);
        global_msg += comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        // "ED" marks a signature over the digest and "Ed" one over the data itself, so the tag has
        // to agree with the branch taken above.
        std::string block = std::string(prehashed ? "ED" : "Ed") +
                            std::string(reinterpret_cast<const char*>(id), 8) +
                            std::string(reinterpret_cast<const char*>(sig), sizeof sig);
        // The file has four lines: a comment, the signature block, the trusted comment and the
        // signature over it. The whole is base64-encoded once more, the form in which the manifest
        // carries it.
        return minisign::base64_encode(
            "untrusted comment: signature from tobrel test key\n" + minisign::base64_encode(block) +
            "\ntrusted comment: " + comment + "\n" +
            minisign::base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
            "\n");
    }
};

// Pastes the values in without escaping, so they must hold no quotes or backslashes. The single
// platform entry is default_target(); a configuration for another target finds nothing.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version +
           R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
           updater::default_target() + R"(":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

} // namespace

// Starts from a package and signature that verify, then changes one thing at a time: the data, a
// signature byte, the key, the comment.
TEST(Minisign, VerifiesPlainAndPrehashedAndRefusesTampering) {
    TestKey key, other;
    auto pk = minisign::parse_public_key(key.pubkey());
    ASSERT_TRUE(pk.ok()) << pk.error();
    EXPECT_EQ(key.pubkey().size(), 152u);
    const std::string data = "package bytes";
    EXPECT_TRUE(minisign::verify(*pk, data, key.sign(data, true)).ok());
    EXPECT_TRUE(minisign::verify(*pk, data, key.sign(data, false)).ok());
    EXPECT_FALSE(minisign::verify(*pk, data + "x", key.sign(data)).ok());
    EXPECT_FALSE(minisign::verify(*pk, data, key.sign(data, true, 5)).ok());
    EXPECT_FALSE(minisign::verify(*pk, data, other.sign(data)).ok());
    // A trusted comment swapped after signing is refused.
    auto file = *minisign::base64_decode(key.sign(data));
    // The text found is 20 characters and so is its replacement, which changes the last digit and
    // keeps the layout. The package signature still matches; the one over the comment does not.
    auto pos = file.find("timestamp:1700000000");
    file.replace(pos, 20, "timestamp:1700000001");
    EXPECT_FALSE(minisign::verify(*pk, data, minisign::base64_encode(file)).ok());
    // Both functions must return an error for text that holds no complete key or signature file.
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
        EXPECT_FALSE(minisign::parse_public_key(bad).ok()) << bad;
        EXPECT_FALSE(minisign::verify(*pk, data, bad).ok()) << bad;
    }
}

// Parts are compared as numbers: 0.8.9 comes before 0.8.11, and beta.2 before beta.11. A leading v
// and anything after + make no difference, and a pre-release sorts before its release.
TEST(Updater, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c :
         {Case{"0.8.12", "0.8.11", 1}, Case{"0.8.11", "0.8.11", 0}, Case{"0.8.9", "0.8.11", -1},
          Case{"v1.0.0", "0.9.99", 1}, Case{"1.0.0-beta.2", "1.0.0", -1},
          Case{"1.0.0-beta.11", "1.0.0-beta.2", 1}, Case{"1.0.0+build", "1.0.0", 0}}) {
        EXPECT_EQ(updater::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
    // Too few or too many parts, a leading zero, letters or an empty pre-release give no order at
    // all, so a malformed version cannot count as older or newer.
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "x.y.z", "1.0.0-"}) {
        EXPECT_FALSE(updater::compare_versions(bad, "1.0.0")) << bad;
    }
}

// Members are built in the order declared, and that order matters: the CA writes its files under
// `tmp` and the server needs the CA. GoogleTest makes a new fixture for each test, so routes and
// keys do not carry over.
class UpdaterServer : public ::testing::Test {
protected:
    tobrel::testing::TempDir tmp;
    TestKey key;
    tobrel::testing::TestCa ca = tobrel::testing::TestCa::make(tmp / "tls", "good");
    tobrel::testing::HttpsServer server{ca, {}};
    const std::string package = std::string(300 * 1024, 'P') + "new executable";

    // Built anew on each call, so a test can alter its copy without affecting the next one. Offers
    // are measured against the running version 0.8.11.
    updater::Config config() {
        updater::Config c;
        c.endpoints = {server.url("/releases/latest.json")};
        c.pubkey = key.pubkey();
        c.current_version = "0.8.11";
        c.target = updater::default_target();
        c.ca_file = ca.ca_pem.string();
        c.install_path = tmp / "tobrel";
        return c;
    }
    // The version and the signature are not compared here, so a test can publish a pair that
    // disagrees. Calling it again replaces both routes.
    void publish(const std::string& version, const std::string& signature) {
        server.set_route("/pkg", {200, package, "application/octet-stream"});
        server.set_route("/releases/latest.json", {200, manifest(version, server.url("/pkg"), signature)});
    }
};

TEST_F(UpdaterServer, NewerSignedVersionIsOfferedDownloadedVerifiedAndInstalled) {
    tobrel::testing::write_file(tmp / "tobrel", "old executable");
    publish("0.8.12", key.sign(package));
    auto found = updater::check(config());
    ASSERT_TRUE(found.ok()) << found.error();
    // The answer has two layers: the Result fails on an error, and the optional inside it is empty
    // when there is nothing newer.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.8.12");
    EXPECT_EQ((*found)->current_version, "0.8.11");
    EXPECT_EQ((*found)->notes, "Fixes");
    EXPECT_EQ((*found)->date, "2026-12-01T00:00:00Z");

    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    int started = 0, finished = 0;
    // The comma runs both expressions: it counts the call and keeps the announced length.
    updater::Progress progress{[&](auto len) { ++started, total = len; },
                               [&](std::size_t n) { received += n; }, [&] { ++finished; }};
    auto bytes = updater::download(config(), **found, progress);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    // The pieces must add up to the whole package, 300 * 1024 + 14 = 307,214 bytes.
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(total, package.size());
    ASSERT_TRUE(updater::install(config(), *bytes).ok());
    EXPECT_EQ(tobrel::testing::read_file(tmp / "tobrel"), package);
    EXPECT_TRUE((fs::status(tmp / "tobrel").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// The update is still offered, because the signature is judged in download(), once the bytes it
// covers have arrived.
TEST_F(UpdaterServer, FlippedSignatureByteIsRefusedAndNothingInstalled) {
    tobrel::testing::write_file(tmp / "tobrel", "old executable");
    publish("0.8.12", key.sign(package, true, 17));
    auto found = updater::check(config());
    ASSERT_TRUE(found.ok() && found->has_value());
    auto bytes = updater::download(config(), **found, {});
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().find("signature"), std::string::npos) << bytes.error();
    EXPECT_EQ(tobrel::testing::read_file(tmp / "tobrel"), "old executable");
}

// The signature matches the package in each case; what varies is the version its comment names.
// That version must equal the offered one, so even the newer 0.9.1 is refused for an offer of
// 0.9.0.
TEST_F(UpdaterServer, ValidlySignedOlderPackageOfferedAsNewerIsRefusedAndNothingInstalled) {
    struct Case {
        std::string offered, signed_as, refusal;
    };
    const std::vector<Case> cases = {
        {"0.9.0", "0.8.10", "signed as version 0.8.10, not the offered 0.9.0"},
        {"0.9.0", "0.8.11", "signed as version 0.8.11, not the offered 0.9.0"},
        {"0.9.0", "", "does not name the version it signs"},
        {"0.9.0", "0.9.1", "signed as version 0.9.1, not the offered 0.9.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + " signed as " + c.signed_as);
        tobrel::testing::write_file(tmp / "tobrel", "old executable");
        publish(c.offered, key.sign(package, true, -1, c.signed_as));
        auto found = updater::check(config());
        ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "no update" : found.error());
        auto bytes = updater::download(config(), **found, {});
        ASSERT_FALSE(bytes.ok());
        EXPECT_NE(bytes.error().find(c.refusal), std::string::npos) << bytes.error();
        EXPECT_EQ(tobrel::testing::read_file(tmp / "tobrel"), "old executable");
    }
    // Signed as the offered version but not newer than the running one (a manifest that says so
    // is not offered at all; the download refuses it too).
    publish("0.9.0", key.sign(package, true, -1, "0.9.0"));
    auto found = updater::check(config());
    ASSERT_TRUE(found.ok() && found->has_value());
    // The offer was found while running 0.8.11. Raising the version afterwards gets past check()
    // and reaches the comparison that download() makes itself.
    auto c = config();
    c.current_version = "0.9.0";
    auto bytes = updater::download(c, **found, {});
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().find("which is not newer than 0.9.0"), std::string::npos) << bytes.error();
    EXPECT_EQ(tobrel::testing::read_file(tmp / "tobrel"), "old executable");
}

// Keeps "nothing newer" apart from failure: status 204 and an equal version succeed with an empty
// optional, while the later cases are errors whose text names the cause.
TEST_F(UpdaterServer, NoUpdateAndFailures) {
    server.set_route("/releases/latest.json", {204, ""});
    auto none = updater::check(config());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    publish("0.8.11", key.sign(package));
    auto same = updater::check(config());
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->has_value());

    auto c = config();
    // The error is about the protocol and not the connection, so the scheme is judged first.
    c.endpoints = {"http://127.0.0.1:1/releases/latest.json"};
    auto insecure = updater::check(c);
    ASSERT_FALSE(insecure.ok());
    EXPECT_EQ(insecure.error(), "The configured updater endpoint must use a secure protocol like `https`.");

    server.set_route("/releases/latest.json", {500, "oops"});
    auto status = updater::check(config());
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("status code"), std::string::npos);

    c = config();
    // The manifest has no entry for this target, and the error has to name it.
    c.target = "linux-sparc";
    publish("0.8.12", key.sign(package));
    auto platform = updater::check(c);
    ASSERT_FALSE(platform.ok());
    EXPECT_NE(platform.error().find("linux-sparc"), std::string::npos);

    c = config();
    // No listener is expected on port 1, so the request fails before there is any status to
    // report.
    c.endpoints = {"https://127.0.0.1:1/releases/latest.json"};
    auto offline = updater::check(c);
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error().rfind("error sending request", 0), 0u) << offline.error();
}

TEST_F(UpdaterServer, CertificateFromUnknownCaFailsWithoutFallback) {
    // The published update is a good one, so the certificate is what makes the checks below fail.
    publish("0.8.12", key.sign(package));
    auto stranger = tobrel::testing::TestCa::make(tmp / "tls", "stranger");
    auto c = config();
    c.ca_file = stranger.ca_pem.string(); // trusts only another CA
    auto r = updater::check(c);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
    c.ca_file.clear(); // the system's roots do not know the test CA either
    EXPECT_FALSE(updater::check(c).ok());
}
