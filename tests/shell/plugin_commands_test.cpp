/*
 * Drives the native commands a page can call by handing each one a Request and checking the Reply
 * it gives. Two recorders take the place of the page and the log output, so emitted events and
 * written lines can be compared as values. File reads and reveals are judged against a data
 * directory made under a temporary directory. The drag tracker and the file reads share one
 * OneTimeReads: a drop grants a path there, and the next read uses the grant up. The opener checks
 * need an environment of their own and run in a child copy of the program.
 */
#include "core/log.h"
#include "shell/plugins/drag_drop.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/log.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/reply.h"
#include "shell/plugins/window.h"
#include "shell/shared_reply.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

using namespace tobrel;
using namespace tobrel::shell::plugins;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// dump() throws on strings that are not valid UTF-8, so the non-ASCII inputs in these tests are
// written as whole UTF-8 sequences.
app::Request call(const std::string& name, const json& args) {
    return {name, args.dump(), true, {}};
}

// A refusal's body is a JSON string, so it is decoded before comparing. Use it on failed replies:
// the body of a successful file read is raw bytes, which would make parse() throw.
std::string error_text(const app::Reply& r) {
    return json::parse(r.body).get<std::string>();
}

// Keeps events in the order they were emitted. Payloads are parsed, so tests compare JSON values
// and not text: key order does not matter, and 12 equals 12.0.
struct Recorder : EventSink {
    std::vector<std::pair<std::string, json>> events;
    void emit(std::string_view event, std::string payload) override {
        events.emplace_back(std::string(event), json::parse(payload));
    }
};

// Copies each line, since a string_view does not own its characters. The log test holds this by
// shared_ptr, so the lines can still be read after the outputs are replaced.
struct Lines : log::Output {
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        lines.emplace_back(line);
        return {};
    }
};

} // namespace

// The order of steps carries the proof: dropped.png is refused first, then dropped, read once and
// refused again. That shows the drop grants the read and the read spends the grant.
TEST(FsReadFile, DataDirectoryFilesAndHandedOverFilesOnly) {
    tobrel::testing::TempDir tmp;
    const fs::path data = tmp / "com.tobrel.desktop";
    fs::create_directories(data);
    // The explicit length of 11 keeps the NUL: 7 characters of JSON, the NUL and "bin". Without it
    // the string would end after 7 bytes and the test would not cover binary content.
    tobrel::testing::write_file(data / "board.json", std::string("{\"a\":1}\0bin", 11));
    tobrel::testing::write_file(tmp / "x", "outside");
    tobrel::testing::write_file(tmp / "dropped.png", "PNG bytes");
    config::OneTimeReads once;

    auto ok = fs_read_file(
        data, once,
        call("plugin:fs|read_file", {{"path", (data / "board.json").string()}, {"options", json::object()}}));
    ASSERT_TRUE(ok.ok) << ok.body;
    EXPECT_FALSE(ok.body_is_json);
    EXPECT_EQ(ok.body, std::string("{\"a\":1}\0bin", 11));

    // The first path starts with the data directory but climbs out of it, and the last is the
    // drop's file before any drop. The home file may be missing on a given machine, so "forbidden
    // path" is expected whether or not the file exists.
    for (const std::string& refused : {(data / ".." / "x").string(), std::string(getenv("HOME")) + "/.bashrc",
                                       (tmp / "dropped.png").string()}) {
        auto r = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", refused}}));
        EXPECT_FALSE(r.ok) << refused;
        // rfind(text, 0) can match at position 0 alone, so a result of 0 means "starts with".
        EXPECT_EQ(error_text(r).rfind("forbidden path", 0), 0u) << error_text(r);
    }
    auto bad = fs_read_file(data, once, call("plugin:fs|read_file", {{"path", 7}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(error_text(bad).find("invalid args `path`"), std::string::npos);

    // A dropped file: readable once, with the drop reaching the page first.
    Recorder page;
    // The tracker gets the same `once` that the reads consult; with another object the drop would
    // grant nothing to them.
    DragDropTracker drag(page, once);
    drag.enter({(tmp / "dropped.png").string()}, 10, 20);
    drag.over(11, 21);
    drag.drop({(tmp / "dropped.png").string()}, 12, 22);
    // ASSERT stops the test here if events are missing, because the lines below index events[2].
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[2].first, "drag-drop");
    EXPECT_EQ(page.events[2].second["paths"][0], (tmp / "dropped.png").string());
    EXPECT_EQ(page.events[2].second["position"], json({{"x", 12.0}, {"y", 22.0}}));
    auto first =
        fs_read_file(data, once, call("plugin:fs|read_file", {{"path", (tmp / "dropped.png").string()}}));
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body, "PNG bytes");
    // The same request as before: its grant is spent, so the path is judged by the directory rule
    // again.
    EXPECT_FALSE(
        fs_read_file(data, once, call("plugin:fs|read_file", {{"path", (tmp / "dropped.png").string()}})).ok);
}

// From SHARED_REPLY_BYTES a read the page's process can take as a descriptor goes as the file
// itself, read-only, and nothing else changes: the same scope, the same one-time reads, the same
// refusals as replies.
TEST(FsReadFile, LargeFilesGoAsReadOnlyDescriptorsUnderTheSameScope) {
    tobrel::testing::TempDir tmp;
    const fs::path data = tmp / "com.tobrel.desktop";
    fs::create_directories(data);
    // Seventeen bytes above the threshold, while `small` is its prefix one byte below, so the two
    // files lie on either side of the limit.
    std::string large(shell::SHARED_REPLY_BYTES + 17, '\0');
    // The i / 4099 term keeps 4096-byte blocks from being alike, since i * 7 by itself repeats
    // after 256 bytes. Byte 3 is 21, but byte 4099 is (28693 + 1) & 255 = 22, so a repeated or
    // swapped block shows up in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7 + i / 4099) & 255);
    const std::string small = large.substr(0, shell::SHARED_REPLY_BYTES - 1);
    tobrel::testing::write_file(data / "large.bin", large);
    tobrel::testing::write_file(data / "small.bin", small);
    tobrel::testing::write_file(tmp / "outside.bin", large);
    tobrel::testing::write_file(tmp / "dropped.bin", large);
    config::OneTimeReads once;
    // Grants the one read directly, without going through a drag.
    once.allow(tmp / "dropped.bin");

    // The outcome of one read. One of `reply` and `file` must be set, and `access` stays -1, which
    // is no access mode, unless a descriptor arrived.
    struct Answer {
        std::optional<app::Reply> reply;
        std::optional<std::string> file; // what the descriptor reads
        int access = -1;
    };
    // Both callbacks write to the local `a` by reference, so this relies on fs_read_file answering
    // before it returns.
    auto read = [&](const fs::path& path, bool page_reads_files) {
        Answer a;
        shell::ReplyFileFn to_file;
        // An empty to_file stands for a page whose process cannot take descriptors; the bytes must
        // then come in a reply, whatever their size.
        if (page_reads_files) {
            to_file = [&a](int fd, std::uint64_t size, bool is_json) {
                EXPECT_FALSE(is_json);
                // F_GETFL returns status flags along with the access mode, so O_ACCMODE masks them
                // off before the comparison with O_RDONLY.
                a.access = fcntl(fd, F_GETFL) & O_ACCMODE;
                a.file = shell::file_bytes(fd, size);
                // Whoever receives the descriptor closes it, here once the bytes have been read.
                close(fd);
            };
        }
        fs_read_file(
            data, once, call("plugin:fs|read_file", {{"path", path.string()}}),
            [&a](app::Reply r) { a.reply = std::move(r); }, to_file);
        // The two flags differ just when one answer came: both answers or none would make them
        // equal.
        EXPECT_NE(a.reply.has_value(), a.file.has_value()) << path;
        return a;
    };

    Answer given = read(data / "large.bin", true);
    ASSERT_TRUE(given.file);
    EXPECT_EQ(*given.file, large);
    EXPECT_EQ(given.access, O_RDONLY);

    Answer below = read(data / "small.bin", true);
    ASSERT_TRUE(below.reply);
    EXPECT_EQ(below.reply->body, small);
    EXPECT_FALSE(below.reply->body_is_json);

    Answer unread = read(data / "large.bin", false);
    ASSERT_TRUE(unread.reply);
    EXPECT_EQ(unread.reply->body, large);

    // This file is large enough for a descriptor, but the scope decides first, so the refusal
    // comes as an ordinary reply.
    Answer outside = read(tmp / "outside.bin", true);
    ASSERT_TRUE(outside.reply);
    EXPECT_FALSE(outside.reply->ok);
    EXPECT_EQ(error_text(*outside.reply).rfind("forbidden path", 0), 0u);

    // A read answered with a descriptor spends the one-time grant as well, so the second read is
    // refused.
    Answer dropped = read(tmp / "dropped.bin", true);
    ASSERT_TRUE(dropped.file);
    EXPECT_EQ(*dropped.file, large);
    Answer again = read(tmp / "dropped.bin", true);
    ASSERT_TRUE(again.reply);
    EXPECT_FALSE(again.reply->ok);
}

// Any other large reply goes as a memory file sealed against every change, so what the page's
// process reads from it is what the reply held.
TEST(SharedReply, SealedMemoryFileHoldsTheBytesAndTakesNoChange) {
    // With 4096-byte pages the last page is partly filled, so a length rounded up to whole pages
    // would be noticed.
    const std::string bytes(3 * 4096 + 5, 'r');
    const int fd = shell::sealed_memory_file(bytes);
    ASSERT_GE(fd, 0);
    // Together the seals forbid shrinking, growing and writing, and F_SEAL_SEAL forbids adding
    // further seals. Masking with `all` lets other seals be present too.
    const int all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    EXPECT_EQ(fcntl(fd, F_GET_SEALS) & all, all);
    EXPECT_EQ(shell::file_bytes(fd, bytes.size()), bytes);
    // The seals are tried out as well as read back: the write falls under F_SEAL_WRITE and the cut
    // to one byte under F_SEAL_SHRINK.
    EXPECT_LT(write(fd, "x", 1), 0);
    EXPECT_NE(ftruncate(fd, 1), 0);
    close(fd);
}

// The tracker reports moves and leaves just between an enter and the leave that ends it. Five
// calls therefore give three events: the early over() and the second leave() emit nothing.
TEST(DragDrop, EventSequenceAndLeave) {
    tobrel::testing::TempDir tmp;
    config::OneTimeReads once;
    Recorder page;
    DragDropTracker drag(page, once);
    drag.over(1, 1); // nothing before an enter
    drag.enter({"/a b/c.png"}, 5, 6);
    drag.over(7, 8);
    drag.leave();
    drag.leave();
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].first, "drag-enter");
    EXPECT_EQ(page.events[0].second,
              json({{"paths", {"/a b/c.png"}}, {"position", {{"x", 5.0}, {"y", 6.0}}}}));
    EXPECT_EQ(page.events[1].second, json({{"position", {{"x", 7.0}, {"y", 8.0}}}}));
    EXPECT_EQ(page.events[2].first, "drag-leave");
    EXPECT_TRUE(page.events[2].second.is_null());

    // Of the four entries two remain, in their order: the # line is a comment and the https
    // address is no local file. The %20 is decoded to a space.
    EXPECT_EQ(paths_from_uri_list(
                  "file:///tmp/a%20b.png\r\n# note\r\nhttps://x.org/y.png\r\nfile:///tmp/c.png\r\n"),
              (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.png"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

// Levels 5, 4 and 3 come out as ERROR, WARN and INFO; level 9 and a record without a message are
// refused and leave no line. The third message's literal is split before its last letter because
// "\xAEc" would be read as one longer hex escape.
TEST(LogPlugin, PageRecordsLandUnderWebviewTargetOneLineEach) {
    auto lines = std::make_shared<Lines>();
    log::set_outputs({lines});
    EXPECT_TRUE(log_log(call("plugin:log|log",
                             {{"level", 5}, {"message", "[Boards] Failed\nto save"}, {"location", "x.ts:1"}}))
                    .ok);
    EXPECT_TRUE(log_log(call("plugin:log|log", {{"level", 4}, {"message", "careful"}})).ok);
    // A location that tries to close its bracket, and a message with a line separator, C1 and
    // bidirectional characters: still one record, its fields where they belong.
    EXPECT_TRUE(
        log_log(call("plugin:log|log", {{"level", 3},
                                        {"message", "a\xE2\x80\xA8[ERROR][app_lib] b\xC2\x85\xE2\x80\xAE"
                                                    "c"},
                                        {"location", "x.ts:2] [FORGED"}}))
            .ok);
    EXPECT_FALSE(log_log(call("plugin:log|log", {{"level", 9}, {"message", "x"}})).ok);
    EXPECT_FALSE(log_log(call("plugin:log|log", {{"level", 4}})).ok);
    // The outputs outlast this test, so stdout is put back before the first ASSERT: a failing one
    // returns at once and would leave later tests logging into `lines`.
    log::set_outputs({log::stdout_output()});
    ASSERT_EQ(lines->lines.size(), 3u);
    // The comparison starts at the level field, so whatever precedes it may vary. The line break
    // inside the message has become a space, which keeps the record on one line.
    EXPECT_TRUE(lines->lines[0].ends_with("[ERROR][webview:x.ts:1] [Boards] Failed to save"))
        << lines->lines[0];
    EXPECT_TRUE(lines->lines[1].ends_with("[WARN][webview] careful")) << lines->lines[1];
    // The bracket in the location gets a backslash, so the field ends at the real one. U+2028,
    // U+0085 and U+202E each become one space, hence the two spaces between b and c.
    EXPECT_TRUE(lines->lines[2].ends_with("[INFO][webview:x.ts:2\\] [FORGED] a [ERROR][app_lib] b  c"))
        << lines->lines[2];
}

namespace {

// The checks of the test below, run in a fresh copy of this program whose XDG directories hold a
// desktop handler of the test's own for "https", "mailto" and "file" addresses, and whose session
// bus cannot be reached (so a revealed file's folder goes to that handler too).
void check_opener_in(const fs::path& dir) {
    // The desktop entry written by the parent test appends to this file, so `dir` must be the
    // parent's temporary directory.
    const fs::path opened = dir / "opened.txt";
    const fs::path data = dir / "com.tobrel.desktop";
    fs::create_directories(data / "boards");
    tobrel::testing::write_file(data / "boards" / "b.json", "{}");
    tobrel::testing::write_file(dir / "secret.txt", "outside");

    // What reaches the handler is the address as judged: scheme in lower case, spaces and
    // non-ASCII escaped.
    const std::vector<std::pair<std::string, std::string>> opens = {
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"https://example.org/help", "https://example.org/help"},
        {"HTTPS://example.org/a b?q=\xC3\xBC", "https://example.org/a%20b?q=%C3%BC"},
    };
    // Only the command's own answer is checked here; the handler is another process and may not
    // have written its line yet.
    for (const auto& [url, address] : opens) {
        auto r = opener_open_url(call("plugin:opener|open_url", {{"url", url}}));
        EXPECT_TRUE(r.ok) << url << ": " << r.body;
    }
    // The file scheme has a handler registered too, so its refusal comes from the command and not
    // from a missing handler. The refusal texts quote control and bidirectional characters in
    // escaped form. The last address can be read as either host, depending on whether a parser
    // takes a backslash for a slash.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
        {"https://example.org/\r\n--new-window file:///etc/passwd",
         "Not allowed to open url https://example.org/%0D%0A--new-window file:///etc/passwd"},
        {"https://example.org/\xE2\x80\xAEtxt.exe",
         "Not allowed to open url https://example.org/%E2%80%AEtxt.exe"},
        {"https://evil.example\\@example.org/",
         "Not allowed to open url https://evil.example\\@example.org/"},
    };
    for (const auto& [url, text] : refused) {
        auto r = opener_open_url(call("plugin:opener|open_url", {{"url", url}}));
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(error_text(r), text);
    }

    // Revealing answers for the data directory's files only, and outside it the same whether the
    // path exists or not.
    const std::string secret = (dir / "secret.txt").string();
    const std::string missing_outside = (dir / "nothing.txt").string();
    // Begins with the data directory's own path yet leads to secret.txt, so comparing prefixes as
    // text would not be enough.
    const std::string climbing = (data / ".." / "secret.txt").string();
    for (const std::string& path : {secret, missing_outside, climbing}) {
        auto r = opener_reveal_item_in_dir(data, call("plugin:opener|reveal_item_in_dir", {{"path", path}}));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(error_text(r), "forbidden path: " + path);
    }
    // Inside the data directory a missing file may be reported as missing, unlike the paths above.
    const std::string missing = (data / "boards" / "gone.json").string();
    auto gone =
        opener_reveal_item_in_dir(data, call("plugin:opener|reveal_item_in_dir", {{"path", missing}}));
    EXPECT_EQ(error_text(gone), "The path " + missing + " does not exist.");
    auto shown = opener_reveal_item_in_dir(
        data, call("plugin:opener|reveal_item_in_dir", {{"path", (data / "boards" / "b.json").string()}}));
    EXPECT_TRUE(shown.ok) << shown.body;

    const std::string folder = (data / "boards").string(); // the handler is given a local folder as a path
    // The handlers write at their own pace, so the file is polled every 20 ms for up to 10
    // seconds, and the loop ends as soon as the expected lines are there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    // The added newline makes sure an address ends where expected and is not just the start of a
    // longer one. The order of lines is not checked, so the handlers may finish in any order.
    const auto all_there = [&] {
        for (const auto& [url, address] : opens)
            if (got.find(address + "\n") == std::string::npos)
                return false;
        return got.find(folder + "\n") != std::string::npos;
    };
    while (std::chrono::steady_clock::now() < end) {
        got = fs::exists(opened) ? tobrel::testing::read_file(opened) : "";
        if (all_there())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(all_there()) << got;
    EXPECT_EQ(got.find("passwd"), std::string::npos) << got;
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    EXPECT_EQ(got.find("txt.exe"), std::string::npos) << got;
}

} // namespace

// Plays two roles, told apart by TOBREL_OPENER_CHECK_DIR. Without it, the test writes the desktop
// files and starts this program again with the variable set; with it, the copy goes straight to
// the checks and starts no further copy.
TEST(Opener, AllowedSchemesReachTheDesktopHandlerOthersAreRefused) {
    if (const char* dir = std::getenv("TOBREL_OPENER_CHECK_DIR"))
        return check_opener_in(dir);
    // GLib reads the XDG directories once per process, and other tests of this program may have
    // started GTK already: the checks run in a fresh copy of the program.
    tobrel::testing::TempDir tmp;
    fs::create_directories(tmp / "data" / "applications");
    fs::create_directories(tmp / "config");
    // The address takes the place of %u and reaches the script as $1, the word sh before it
    // filling $0, so the shell does not interpret its characters. The stream is a temporary,
    // closed at the end of the statement, so the file is complete before the copy starts.
    std::ofstream(tmp / "data" / "applications" / "tobrel-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=sh -c 'echo \"$1\" >> "
        << (tmp / "opened.txt").string()
        << "' sh %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n";
    std::ofstream(tmp / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tobrel-test-opener.desktop\n"
           "x-scheme-handler/mailto=tobrel-test-opener.desktop\nx-scheme-handler/"
           "file=tobrel-test-opener.desktop\n";
    // g_environ_setenv takes the array over and may return a different one, so each result is
    // assigned back. This process's own environment stays as it is.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_DATA_HOME", (tmp / "data").c_str(), TRUE);
    // Pointing the system directories at the same place keeps the machine's own desktop entries
    // out of the lookup.
    env = g_environ_setenv(env, "XDG_DATA_DIRS", (tmp / "data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (tmp / "config").c_str(), TRUE);
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS",
                           ("unix:path=" + (tmp / "no-bus").string()).c_str(), TRUE);
    env = g_environ_setenv(env, "TOBREL_OPENER_CHECK_DIR", tmp.path().c_str(), TRUE);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Must follow any renaming of this test: a filter that matches nothing runs no test and by
    // default still exits with 0, so the copy would seem to pass.
    const std::string filter = "--gtest_filter=Opener.AllowedSchemesReachTheDesktopHandlerOthersAreRefused";
    // GLib wants a null-terminated array of non-const pointers. They point into `self` and
    // `filter`, which must therefore live until the spawn returns.
    gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>(filter.c_str()), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran =
        g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error);
    g_strfreev(env);
    ASSERT_TRUE(ran) << (error ? error->message : "");
    // GoogleTest exits with a non-zero status when a check fails, so the copy's result becomes
    // this test's, with its output as the message.
    const bool passed = g_spawn_check_wait_status(status, nullptr);
    EXPECT_TRUE(passed) << out << err;
    g_free(out);
    g_free(err);
}

// Tests the argument parsing by itself, with no window: a boolean comes back as it is, and the
// string "yes" is an error and not taken for true.
TEST(Window, AlwaysOnTopValue) {
    EXPECT_EQ(
        always_on_top_value(call("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}}))
            .value(),
        true);
    EXPECT_FALSE(always_on_top_value(call("plugin:window|set_always_on_top", {{"value", "yes"}})).ok());
}

namespace {

// The count tells a request that reached the plugin from one the registry answered itself.
class CountingPlugin final : public tobrel::shell::Plugin {
public:
    int calls = 0;
    void invoke(tobrel::shell::AppHandle&, tobrel::shell::PluginRequest,
                tobrel::app::ReplyFn reply) override {
        ++calls;
        reply({true, "null", true});
    }
};

} // namespace

TEST(PluginRegistry, ArgumentsPassTheJsonEngineLimitsBeforeThePluginSeesThem) {
    using namespace tobrel::shell;
    PluginRegistry registry;
    auto plugin = std::make_shared<CountingPlugin>();
    registry.add("log", plugin);
    // The same plugin under a second name with its own limit: 8 << 20 is 8,388,608 bytes. A name
    // that was not registered gets the default limit.
    registry.add("big", plugin, 8u << 20);
    // Returning no value raises no objection, so the cases below are decided by their bodies.
    registry.set_permission_check([](const PluginRequest&) { return std::nullopt; });
    EXPECT_EQ(registry.max_body("log"), DEFAULT_PLUGIN_MAX_BODY);
    EXPECT_EQ(registry.max_body("big"), 8u << 20);
    EXPECT_EQ(registry.max_body("nosuch"), DEFAULT_PLUGIN_MAX_BODY);

    struct Case {
        std::string body;
        std::string refusal; // empty: the plugin runs
    };
    // An empty body is accepted as a call without arguments. Nesting 128 deep passes and 129 does
    // not, which pins the limit exactly. Five million levels must give the same refusal and not
    // exhaust the stack.
    const std::vector<Case> cases = {
        {R"({"level":3,"message":"x"})", ""},
        {"", ""},
        {std::string(128, '[') + std::string(128, ']'), ""},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
        {std::string(5'000'000, '[') + std::string(5'000'000, ']'), "recursion limit exceeded"},
        {"{\"a\":", "EOF"},
    };
    // The counting plugin never looks at the application, so no window is made here.
    alignas(AppHandle) static unsigned char no_app_storage[sizeof(void*) * 4] = {};
    AppHandle* no_app = reinterpret_cast<AppHandle*>(no_app_storage);
    for (const auto& c : cases) {
        const int before = plugin->calls;
        tobrel::app::Reply got;
        PluginRequest r{"log", "log", "main", true, tobrel::app::Request{"plugin:log|log", c.body, true, {}}};
        // `got` is read right after this call, so the reply must arrive before route() returns.
        registry.route(*no_app, std::move(r), [&](tobrel::app::Reply reply) { got = std::move(reply); });
        if (c.refusal.empty()) {
            EXPECT_TRUE(got.ok) << got.body;
            EXPECT_EQ(plugin->calls, before + 1);
        } else {
            EXPECT_FALSE(got.ok);
            // The leading quote is part of the body, because the refusal is a JSON string and is
            // compared here without decoding.
            EXPECT_EQ(got.body.rfind("\"invalid args for command plugin:log|log: ", 0), 0u)
                << got.body.substr(0, 200);
            EXPECT_NE(got.body.find(c.refusal), std::string::npos) << got.body.substr(0, 200);
            EXPECT_EQ(plugin->calls, before);
        }
    }
}
