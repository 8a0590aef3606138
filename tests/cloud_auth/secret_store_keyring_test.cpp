// The session record in a real gnome-keyring (each case has its own, under scripts/with-keyring.sh).
#include "cloud/auth/desktop_store.h"
#include "cloud_auth/keyring_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace tobrel;
using namespace tobrel::cloud;
using namespace tobrel::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Checks the stored session in a live keyring, using secret-tool and gdbus as a second client that
// looks at the items or changes them. The first tests follow five items through storing,
// replacing, renaming and clearing. Later ones stop the daemon so that calls run into the 5 second
// limit, then follow the timeout streak and the order of waiting work. The helper here builds a
// record from one tag, so values from two records cannot be confused. The last test points the
// process at a bus of its own.
StoredCredentials record(const std::string& tag, const std::string& email = "a@example.test") {
    return {"user-" + tag, "h." + tag + ".s", "refresh-" + tag, "2030-01-01T00:00:00+00:00", email};
}

const std::string TIMED_OUT_READ =
    "PLATFORM_KEYRING_UNAVAILABLE: Keyring read timed out after 5s. On Linux, ensure a "
    "secrets service (gnome-keyring, kwallet) is running.";

} // namespace

TEST(SecretStore, FiveItemsRoundTripWithTheirLabelsAndAttributesAndAreReplacedNotDuplicated) {
    ASSERT_TRUE(store_credentials_with_timeout(record("1")).ok());
    ASSERT_TRUE(store_credentials_with_timeout(record("2")).ok());
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->user_id, "user-2");
    EXPECT_EQ(r->access_token, "h.2.s");
    EXPECT_EQ(r->refresh_token, "refresh-2");
    EXPECT_EQ(r->expires_at, "2030-01-01T00:00:00+00:00");
    EXPECT_EQ(r->user_email, "a@example.test");

    // With --all every match is printed, without which a duplicate could not show in the count
    // below. Joining the two output streams lets the checks see a line whichever one it is printed
    // on.
    const std::string seen = run_output("secret-tool search --all service com.tobrel.desktop 2>&1");
    for (const char* name : {"refresh_token", "user_id", "user_email", "access_token", "expires_at"}) {
        EXPECT_NE(seen.find(std::string("label = keyring:") + name + "@com.tobrel.desktop"),
                  std::string::npos)
            << seen;
        EXPECT_NE(seen.find(std::string("attribute.username = ") + name), std::string::npos) << seen;
    }
    std::size_t items = 0;
    // Stepping one past each match keeps the search from finding it again. Had the second store
    // added items instead of replacing them, the count would be 10.
    for (std::size_t at = 0; (at = seen.find("label = ", at)) != std::string::npos; ++at)
        ++items;
    EXPECT_EQ(items, 5u) << seen;
    EXPECT_EQ(run_output("secret-tool lookup service com.tobrel.desktop username refresh_token"),
              "refresh-2");
}

// Each read follows what happened to the items since the one before: secrets replaced in place,
// items deleted, items made again (elsewhere in the collection), one item changed by another
// client.
TEST(SecretStore, ReadsInARowSeeEveryChangeBetweenThem) {
    ASSERT_TRUE(store_credentials_with_timeout(record("1")).ok());
    EXPECT_EQ(read_stored_credentials()->access_token, "h.1.s");
    ASSERT_TRUE(store_credentials_with_timeout(record("2")).ok());
    EXPECT_EQ(read_stored_credentials()->access_token, "h.2.s");
    ASSERT_TRUE(clear_credentials_with_timeout().ok());
    EXPECT_FALSE(read_stored_credentials()->access_token);
    ASSERT_TRUE(store_credentials_with_timeout(record("3")).ok());
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->access_token, "h.3.s");
    EXPECT_EQ(r->refresh_token, "refresh-3");
    // One item is removed from outside while the others stay, so the read must succeed with just
    // the user id absent.
    ASSERT_EQ(std::system("secret-tool clear service com.tobrel.desktop username user_id"), 0);
    // printf adds no line break, so the secret is exactly the word other.
    ASSERT_EQ(
        std::system(
            "printf other | secret-tool store --label=x service com.tobrel.desktop username expires_at"),
        0);
    r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->user_id);
    EXPECT_EQ(r->expires_at, "other");
    EXPECT_EQ(r->access_token, "h.3.s");

    // A second item for a name, added by another client while the five the last read found all
    // stay: the read answers what a lookup of that name answers.
    ASSERT_TRUE(store_credentials_with_timeout(record("4")).ok());
    EXPECT_EQ(read_stored_credentials()->access_token, "h.4.s");
    // The additional attribute makes this set differ from the one the store writes, so a second
    // item is added instead of the first being replaced. Both still match a lookup by service and
    // username.
    ASSERT_EQ(std::system("printf h.dup.s | secret-tool store --label=y service com.tobrel.desktop username "
                          "access_token copy 1"),
              0);
    r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    // Which of the two items answers is up to the service, so the expected value is asked of
    // secret-tool and not written down.
    EXPECT_EQ(r->access_token,
              run_output("secret-tool lookup service com.tobrel.desktop username access_token"));
    EXPECT_EQ(r->refresh_token, "refresh-4");
}

// Reads in a row ask for the secrets alone while the service announces no change: an item
// another client renames in place (its attributes, not its secret) is announced, and the next
// read no longer finds it under its old name.
TEST(SecretStore, AnItemRenamedByAnotherClientIsNoLongerReadUnderItsOldName) {
    ASSERT_TRUE(store_credentials_with_timeout(record("1")).ok());
    EXPECT_EQ(read_stored_credentials()->access_token, "h.1.s");
    // The repeated read, with no change in between, brings the reader to the point where it asks
    // for the secrets alone, which is what the rename has to end.
    EXPECT_EQ(read_stored_credentials()->access_token, "h.1.s");
    const std::string found = run_output(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.SearchItems "
        "\"{'service': 'com.tobrel.desktop', 'username': 'access_token'}\"");
    // The first quoted text in the reply is the path of the item. If nothing was found, open is
    // npos, adding 1 wraps it to 0, and close is npos as well, so the assertion stops the test
    // before the path is cut out.
    const auto open = found.find('\'');
    const auto close = found.find('\'', open + 1);
    ASSERT_NE(close, std::string::npos) << found;
    const std::string item = found.substr(open + 1, close - open - 1);
    // Setting the property replaces the whole set of attributes, so the service is given again and
    // only the username changes.
    ASSERT_EQ(
        std::system(("gdbus call --session --dest org.freedesktop.secrets --object-path " + item +
                     " --method org.freedesktop.DBus.Properties.Set org.freedesktop.Secret.Item Attributes "
                     "\"<{'service': 'com.tobrel.desktop', 'username': 'moved'}>\" >/dev/null")
                        .c_str()),
        0);
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->access_token);
    EXPECT_EQ(r->refresh_token, "refresh-1");
}

TEST(SecretStore, EmptyEmailReadsBackAsEmptyAndClearingTwiceSucceeds) {
    ASSERT_TRUE(store_credentials_with_timeout(record("1", "")).ok());
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    // Compared with an optional that holds an empty string, because an empty email is a stored
    // item and must not be mistaken for an absent one.
    EXPECT_EQ(r->user_email, std::optional<std::string>(""));
    ASSERT_TRUE(clear_credentials_with_timeout().ok());
    ASSERT_TRUE(clear_credentials_with_timeout().ok());
    r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->refresh_token || r->user_id || r->user_email || r->access_token || r->expires_at);
    EXPECT_EQ(keyring_timeout_streak(), 0);
}

TEST(SecretStore, AnItemWrittenWithoutTheSchemaNameIsFoundAndReplaced) {
    ASSERT_EQ(
        std::system("printf old | secret-tool store --label=foreign service com.tobrel.desktop username "
                    "access_token"),
        0);
    // Confirms the starting point: the item carries no schema attribute, so the read that follows
    // has to find it by service and username.
    ASSERT_EQ(run_output("secret-tool search --all service com.tobrel.desktop 2>&1").find("xdg:schema"),
              std::string::npos);
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->access_token, "old");
    EXPECT_FALSE(r->refresh_token);
    ASSERT_TRUE(store_credentials_with_timeout(record("1")).ok());
    r = read_stored_credentials();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->access_token, "h.1.s");
    const std::string seen =
        run_output("secret-tool search --all service com.tobrel.desktop username access_token 2>&1");
    // The first and the last match being the same means a single item. No match at all would also
    // compare equal, but the read above has already found one.
    EXPECT_EQ(seen.find("label = "), seen.rfind("label = ")) << "one access_token item only:\n" << seen;
}

TEST(SecretStore, TimeOutsOpenTheBreakerAtTheThirdAndTheFourthFailsAtOnceWithoutAWorker) {
    auto logs = capture_log();
    ASSERT_TRUE(read_stored_credentials().ok()); // connected before the daemon stops
    // A stopped daemon keeps its place on the bus but does not answer, so calls wait for the
    // limit. The destructor continues it even when an assertion leaves the test early.
    Stopped stopped;
    for (int i = 1; i <= 3; ++i) {
        const auto t0 = Clock::now();
        auto r = read_stored_credentials();
        const double s = seconds_since(t0);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), TIMED_OUT_READ);
        EXPECT_GE(s, 5.0);
        EXPECT_LT(s, 5.6);
        EXPECT_EQ(keyring_timeout_streak(), i);
        // The message must be missing after the first and second time-out and present after the
        // third.
        EXPECT_EQ(logs->contains("Keyring circuit breaker tripped after 3 consecutive timeouts"), i == 3);
    }
    const auto started = keyring_accesses_started();
    const auto t0 = Clock::now();
    // A store is refused although the three time-outs were reads, so the breaker covers the
    // different kinds of access together.
    auto r = store_credentials_with_timeout(record("1"));
    EXPECT_LT(seconds_since(t0), 0.05);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "PLATFORM_KEYRING_UNAVAILABLE: Keyring circuit breaker open — too many consecutive "
                         "timeouts. Restart the app to retry.");
    EXPECT_EQ(keyring_accesses_started(), started);
    // A call refused by the open breaker is not counted as another time-out.
    EXPECT_EQ(keyring_timeout_streak(), 3);
}

TEST(SecretStore, ACompletedReadAfterTwoTimeOutsSetsTheStreakBackToZero) {
    ASSERT_TRUE(read_stored_credentials().ok());
    Stopped stopped;
    EXPECT_FALSE(read_stored_credentials().ok());
    // A read and a clear add to the same streak. Two is one short of opening the breaker, so the
    // read after the daemon continues is still let through.
    EXPECT_FALSE(clear_credentials_with_timeout().ok());
    EXPECT_EQ(keyring_timeout_streak(), 2);
    // Also sets the pid to 0, which keeps the destructor from sending the signal a second time.
    stopped.resume();
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->refresh_token);
    EXPECT_EQ(keyring_timeout_streak(), 0);
}

TEST(SecretStore, AClearAskedBehindAStalledStoreRunsAfterItSoTheRecordEndsEmpty) {
    ASSERT_TRUE(store_credentials_with_timeout(record("old")).ok());
    Stopped stopped;
    EXPECT_FALSE(store_credentials_with_timeout(record("new")).ok()); // timed out; its work still waits
    EXPECT_FALSE(clear_credentials_with_timeout().ok());              // queued behind it
    // The stalled store now finishes and the clear follows it. In the opposite order the new items
    // would outlive the clear.
    stopped.resume();
    auto r = read_stored_credentials();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->refresh_token || r->user_id || r->user_email || r->access_token || r->expires_at)
        << "a late store revived the session";
}

TEST(SecretStore, ABusWithoutASecretServiceFailsTheReadInsteadOfAnsweringAbsentItems) {
    // A private bus that can start nothing, set before this process first reaches any bus.
    TempDir dir;
    const std::string conf = (dir.path() / "bus.conf").string();
    // The system's session bus configuration without its service directories and includes.
    {
        std::ifstream in("/usr/share/dbus-1/session.conf");
        // The enclosing block ends before the daemon starts, so by then the file has been flushed
        // and closed.
        std::ofstream out(conf);
        for (std::string line; std::getline(in, line);) {
            // A blank line gives npos, which min turns into the line's size; substr then returns
            // an empty text instead of throwing.
            const std::string t = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
            if (t.rfind("<standard_session_servicedirs", 0) == 0 || t.rfind("<servicedir", 0) == 0 ||
                t.rfind("<listen>", 0) == 0 || t.rfind("<include", 0) == 0)
                continue;
            // The original listen line was skipped above, so the bus gets a socket in the
            // temporary directory, written right behind its type.
            const auto type = line.find("<type>session</type>");
            if (type != std::string::npos)
                line += "<listen>unix:path=" + (dir.path() / "bus").string() + "</listen>";
            out << line << "\n";
        }
    }
    const std::string out =
        run_output("dbus-daemon --config-file=" + conf + " --fork --print-pid --print-address");
    int pid = 0;
    std::string address;
    // The two lines are told apart by the colon that an address contains and a pid does not, so
    // their order does not matter. A last line without a line break ends at the size of the
    // output, and the step past it ends the loop.
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.find(':') != std::string::npos)
            address = line;
        else if (!line.empty())
            pid = std::atoi(line.c_str());
        at = end + 1;
    }
    ASSERT_GT(pid, 0) << out;
    // GIO shares one session bus connection within a process, so an address set after that
    // connection exists would have no effect on it.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto r = read_stored_credentials();
    // The forked daemon runs on by itself and has to be ended by its pid. This comes before the
    // assertions because a failing ASSERT returns at once and would leave it running.
    kill(pid, SIGTERM);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("PLATFORM_KEYRING_UNAVAILABLE: Failed to read keyring: ", 0), 0u) << r.error();
}
