// read_external_image through the real GTK clipboard: paths another program (xclip) copied are
// admitted, the same path written by this application's own clipboard plugin is not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app/command_dispatcher.h"
#include "images/external_image.h"
#include "shell/plugins/clipboard.h"
#include "shell/xvfb.h"
#include "support/temp_dir.h"

namespace cb = tobrel::shell::plugins::clipboard;
namespace fs = std::filesystem;
using tobrel::testing::write_file;

namespace {

const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

class ExternalImage : public ::testing::Test {
protected:
    void SetUp() override { tobrel::testing::ensure_gtk_display(); }
    void TearDown() override {
        if (xclip_ > 0)
            tobrel::testing::stop(xclip_);
    }

    // Another program owns the clipboard with this text until the test ends.
    // With `as_ours`, the bytes are what this process last held (a clipboard manager's copy).
    void copy_elsewhere(const std::string& text, const std::string& type = "UTF8_STRING",
                        bool as_ours = false) {
        if (xclip_ > 0)
            tobrel::testing::stop(xclip_);
        write_file(tmp / "clip.txt", text);
        xclip_ = tobrel::testing::spawn(
            {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", (tmp / "clip.txt").string()});
        // Until xclip itself serves these bytes: a stopped earlier owner may still be named for a
        // moment, and a read then sees no text at all.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (served(type) != text || cb::own_text_on_clipboard() ||
               (!as_ours && cb::held_by_this_application())) {
            g_main_context_iteration(nullptr, FALSE);
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "xclip did not take the clipboard";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::optional<std::string> served(const std::string& type) {
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                                 gdk_atom_intern(type.c_str(), FALSE));
        if (data == nullptr)
            return std::nullopt;
        const guchar* bytes = gtk_selection_data_get_data(data);
        const gint length = gtk_selection_data_get_length(data);
        std::optional<std::string> out;
        if (bytes != nullptr && length >= 0)
            out.emplace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        gtk_selection_data_free(data);
        return out;
    }

    // The command runs off the UI thread, as it does in the application, while this loop serves
    // the clipboard.
    tobrel::Result<std::string> read(const std::string& path) {
        cb::GtkClipboardText clipboard;
        auto worker = std::async(std::launch::async,
                                 [&] { return tobrel::images::read_external_image(clipboard, path); });
        while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        return worker.get();
    }

    void expect_refused(const std::string& path, const std::string& message) {
        auto r = read(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), message) << path;
    }

    tobrel::testing::TempDir tmp;
    pid_t xclip_ = -1;
};

} // namespace

TEST_F(ExternalImage, PathsCopiedElsewhereAreReadAndRefusalsHold) {
    fs::create_directories(tmp / "My Pics");
    const std::string spaced = (tmp / "My Pics" / "a.png").string();
    write_file(spaced, PNG);
    const std::string gif_as_webp = (tmp / "g.webp").string();
    write_file(gif_as_webp, "GIF89a....");
    const std::string upper = (tmp / "b.PNG").string();
    write_file(upper, PNG);
    const std::string link = (tmp / "link.png").string();
    fs::create_symlink(spaced, link);
    const std::string text_png = (tmp / "notes.png").string();
    write_file(text_png, "just some text");
    const std::string no_ext = (tmp / ".png").string();
    write_file(no_ext, PNG);
    const std::string tiff = (tmp / "a.tiff").string();
    write_file(tiff, "II*\0");
    const std::string dir_png = (tmp / "d.png").string();
    fs::create_directories(dir_png);
    const std::string exact = (tmp / "exact.png").string();
    const std::string over = (tmp / "over.png").string();
    for (auto [p, size] : {std::pair{exact, tobrel::images::MAX_EXTERNAL_IMAGE_BYTES},
                           std::pair{over, tobrel::images::MAX_EXTERNAL_IMAGE_BYTES + 1}}) {
        write_file(p, PNG);
        fs::resize_file(p, size);
    }
    const std::string svg = (tmp / "s.svg").string();
    write_file(svg, R"~(<svg width="2"><script>x()</script><rect onclick="y()"/></svg>)~");
    const std::string prefixed_svg = (tmp / "p.svg").string();
    write_file(prefixed_svg, R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"><svg:rect/></svg:svg>)~");
    const std::string bad_svg = (tmp / "m.svg").string();
    write_file(bad_svg, "<svg><g></svg>");

    std::string percent = "file://" + tmp.path().string() + "/My%20Pics/a.png";
    std::string lines = "  " + percent + "  \r\n" + gif_as_webp + "\n" + upper + "\n" + link + "\n" +
                        text_png + "\n" + no_ext + "\n" + tiff + "\n" + dir_png + "\n" + exact + "\n" + over +
                        "\n" + svg + "\n" + prefixed_svg + "\n" + bad_svg + "\nrelative/a.png\n" +
                        tmp.path().string() + "/a.\n";
    copy_elsewhere(lines);

    for (const std::string& ok : {spaced, upper, link}) {
        auto r = read(ok);
        ASSERT_TRUE(r.ok()) << ok << ": " << r.error();
        EXPECT_EQ(*r, PNG);
    }
    EXPECT_EQ(*read(gif_as_webp), "GIF89a....");
    auto big = read(exact);
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->size(), tobrel::images::MAX_EXTERNAL_IMAGE_BYTES);
    EXPECT_EQ(*read(svg), R"~(<svg width="2"><rect/></svg>)~");

    expect_refused(percent.substr(7), "File path is not on the clipboard"); // spelled with %20
    expect_refused(" " + spaced, "File path is not on the clipboard");      // the argument is not trimmed
    expect_refused((tmp / "elsewhere.png").string(), "File path is not on the clipboard");
    expect_refused("relative/a.png", "Invalid file path: must be absolute");
    expect_refused(no_ext, "File has no extension");
    expect_refused(tmp.path().string() + "/a.", "Unsupported file extension: .");
    expect_refused(tiff, "Unsupported file extension: .tiff");
    expect_refused(dir_png, "Failed to read image file");
    expect_refused(text_png, "File content is not a supported image format");
    expect_refused(over, "File exceeds the maximum allowed size (50 MB)");
    expect_refused(prefixed_svg, "File content is not an SVG image");
    auto malformed = read(bad_svg);
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().rfind("XML parse error: ", 0), 0u) << malformed.error();
}

TEST_F(ExternalImage, PathPutOnTheClipboardByThisApplicationIsRefused) {
    const std::string path = (tmp / "mine.png").string();
    write_file(path, PNG);
    copy_elsewhere(path);
    ASSERT_TRUE(read(path).ok());

    // The page can write the clipboard through the plugin; that text must not unlock a read.
    cb::write_text(path);
    ASSERT_EQ(cb::own_text_on_clipboard(), path);
    expect_refused(path, "File path is not on the clipboard");
    cb::write_text("file://" + path);
    expect_refused(path, "File path is not on the clipboard");
}

namespace {

// Puts `uris` on the clipboard as this process's file list, the way the web view does for a copy
// event that sets "text/uri-list".
void put_file_list_here(const std::string& uris) {
    static std::string served;
    served = uris;
    static const GtkTargetEntry TARGETS[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), TARGETS, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            gtk_selection_data_set(data, gdk_atom_intern("text/uri-list", FALSE), 8,
                                   reinterpret_cast<const guchar*>(served.data()),
                                   static_cast<gint>(served.size()));
        },
        nullptr, nullptr);
}

} // namespace

// Each writer inside this process, after another program's copy of the same path was admitted.
TEST_F(ExternalImage, NoWriterInsideThisApplicationAdmitsARead) {
    const std::string path = (tmp / "inside.png").string();
    write_file(path, PNG);
    cb::watch_ownership();
    const std::pair<const char*, std::function<void()>> WRITERS[] = {
        {"web view text",
         [&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), path.c_str(), -1); }},
        {"web view file address",
         [&] {
             const std::string address = "file://" + path;
             gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), address.c_str(), -1);
         }},
        {"file list", [&] { put_file_list_here("file://" + path + "\r\n"); }},
        // The plugin's own text rule keeps refusing exactly this text, so it writes the address.
        {"plugin text", [&] { cb::write_text("file://" + path); }},
    };
    for (const auto& [writer, write] : WRITERS) {
        copy_elsewhere(path + "\n");
        ASSERT_TRUE(read(path).ok()) << writer;
        write();
        expect_refused(path, "File path is not on the clipboard");
    }

    // A clipboard manager takes the clipboard over with what this process held: still refused.
    // Another program's own text naming the same file is admitted again.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), path.c_str(), -1);
    expect_refused(path, "File path is not on the clipboard");
    copy_elsewhere(path, "UTF8_STRING", /*as_ours=*/true);
    expect_refused(path, "File path is not on the clipboard");
    copy_elsewhere(path + "\n");
    EXPECT_TRUE(read(path).ok());
}

TEST_F(ExternalImage, CommandRepliesRawBytesThroughTheDispatcher) {
    const std::string path = (tmp / "c.png").string();
    write_file(path, PNG);
    copy_elsewhere(path);
    tobrel::images::set_clipboard_service(std::make_shared<cb::GtkClipboardText>());

    auto commands = std::make_shared<tobrel::app::Commands>();
    tobrel::app::bind_registered(*commands);
    // Tasks run on their own thread while this one serves the clipboard, as in the application.
    std::vector<std::future<void>> tasks;
    tobrel::app::CommandDispatcher d{tobrel::app::CommandDispatcher::Options{
        commands, nullptr, tobrel::app::Paths{tmp / "data", tmp / "logs"},
        [&](std::function<void()> fn) { tasks.push_back(std::async(std::launch::async, std::move(fn))); }}};
    auto call = [&](const std::string& body) {
        std::promise<tobrel::app::Reply> done;
        auto reply = done.get_future();
        d.dispatch(tobrel::app::Request{"read_external_image", body, true, {}},
                   [&](tobrel::app::Reply r) { done.set_value(std::move(r)); });
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        return reply.get();
    };
    tobrel::app::Reply ok =
        call(tobrel::json::to_text(tobrel::json::Value(tobrel::json::Object{{"filePath", path}})).value());
    EXPECT_TRUE(ok.ok);
    EXPECT_FALSE(ok.body_is_json);
    EXPECT_EQ(ok.body, PNG);
    tobrel::app::Reply bad = call(R"~({"filePath":"/nowhere.png"})~");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.body, "\"File path is not on the clipboard\"");
    for (auto& t : tasks)
        t.wait();
    tobrel::images::set_clipboard_service(nullptr);
}

TEST_F(ExternalImage, FileListCopiedInAFileManagerAdmitsItsPaths) {
    fs::create_directories(tmp / "Pics dir");
    const std::string path = (tmp / "Pics dir" / "f.png").string();
    write_file(path, PNG);
    copy_elsewhere("file://" + tmp.path().string() + "/Pics%20dir/f.png\r\n", "text/uri-list");
    auto r = read(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, PNG);
    expect_refused((tmp / "other.png").string(), "File path is not on the clipboard");

    // A name that is not valid UTF-8: the page names it with U+FFFD for the byte, and the copied
    // file itself is read.
    const std::string raw = (tmp / "Pics dir" / "caf\xe9.png").string();
    write_file(raw, PNG);
    copy_elsewhere("file://" + tmp.path().string() + "/Pics%20dir/caf%E9.png\r\n", "text/uri-list");
    auto lossy = read((tmp / "Pics dir" / "caf\xef\xbf\xbd.png").string());
    ASSERT_TRUE(lossy.ok()) << lossy.error();
    EXPECT_EQ(*lossy, PNG);
    expect_refused(raw, "File path is not on the clipboard");
}
