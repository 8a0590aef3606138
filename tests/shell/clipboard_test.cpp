/*
 * Tests the clipboard plugin against a real GTK clipboard on a test display. Text written by the
 * plugin is read back in the same process, while xclip plays the other program that takes
 * ownership and serves text, images or file lists. GTK answers through the main loop, so the waits
 * here keep iterating it on the test's thread. The small PNG builders make a file whose header
 * claims far more pixels than its data holds.
 */
#include "shell/plugins/clipboard.h"
#include "shell/xvfb.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

using namespace tobrel;
namespace cb = tobrel::shell::plugins::clipboard;

namespace {

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override { tobrel::testing::ensure_gtk_display(); }
    void TearDown() override {
        // Runs even after a failed assertion, so xclip does not outlive the test; -1 means none
        // was started.
        if (xclip_ > 0)
            tobrel::testing::stop(xclip_);
    }
    // xclip owns the clipboard with these bytes until it is stopped.
    void xclip_put(const std::string& type, const std::filesystem::path& file,
                   const std::function<bool()>& taken = {}) {
        // -quiet keeps xclip in the foreground, so the returned pid is that of the process owning
        // the clipboard, and stopping it ends the ownership.
        xclip_ = tobrel::testing::spawn(
            {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        GdkAtom target = gdk_atom_intern(type.c_str(), FALSE);
        // Without a predicate, an offered target is enough. A caller whose target the previous
        // owner might also offer must pass one that looks at the content.
        while (taken ? !taken()
                     : !gtk_clipboard_wait_is_target_available(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                               target)) {
            g_main_context_iteration(nullptr, FALSE);
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "xclip did not take the clipboard";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    tobrel::testing::TempDir tmp;
    pid_t xclip_ = -1;
};

// Bitwise CRC-32 as PNG chunks need it. The subtraction turns the low bit into a mask: for c = 1
// the mask is all ones and the step gives 0xedb88320; for c = 2 it is zero and the step gives 1.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

// Most significant byte first, the order PNG uses: 60000 is 0xea60 and becomes 00 00 ea 60.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// The length counts the body alone, while the checksum covers kind and body; an empty IEND is thus
// 12 bytes.
std::string chunk(const std::string& kind, const std::string& body) {
    return be32(std::uint32_t(body.size())) + kind + body + be32(crc32(kind + body));
}

// A PNG whose header declares width x height RGB pixels, followed by a token data chunk.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    // The explicit lengths keep the zero bytes in the header and data strings, which would
    // otherwise end early.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

} // namespace

TEST_F(Clipboard, WrittenTextRoundTripsAndIsKnownAsOwnUntilReplaced) {
    cb::write_text("héllo\nclipboard");
    EXPECT_EQ(cb::read_text(), "héllo\nclipboard");
    EXPECT_EQ(cb::own_text_on_clipboard(), "héllo\nclipboard");

    // The back end's reader, from a worker thread, while the UI loop runs.
    cb::GtkClipboardText service;
    auto worker = std::async(std::launch::async, [&] {
        return std::make_pair(service.read_text(), service.own_text_on_clipboard());
    });
    // Blocking in get() would stop the main loop, on which the worker's clipboard requests depend.
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    auto [text, own] = worker.get();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "héllo\nclipboard");
    EXPECT_EQ(own, "héllo\nclipboard");

    // Another program takes the clipboard: the text is no longer ours.
    tobrel::testing::write_file(tmp / "other.txt", "/home/user/picture.png");
    // The plugin's own text may already offer UTF8_STRING, so the wait is for the new content.
    xclip_put("UTF8_STRING", tmp / "other.txt", [] { return cb::read_text() == "/home/user/picture.png"; });
    EXPECT_EQ(cb::read_text(), "/home/user/picture.png");
    EXPECT_EQ(cb::own_text_on_clipboard(), std::nullopt);
}

TEST_F(Clipboard, ImageFromAnotherProgramComesBackAsRgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    // Rows can be padded: three RGB pixels take 9 bytes, but the next row may start later.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            guchar* p = px + y * stride + x * 3;
            p[0] = static_cast<guchar>(10 * x);
            p[1] = static_cast<guchar>(100 + y);
            p[2] = 200;
        }
    }
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (tmp / "img.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    xclip_put("image/png", tmp / "img.png");

    auto read = cb::read_image();
    ASSERT_TRUE(read.ok()) << read.error();
    auto& image = *read;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // RGBA rows are packed without padding: 3 * 2 * 4 = 24 bytes, so the pixel at (2, 1) starts at
    // byte 20.
    ASSERT_EQ(image->rgba.size(), 3u * 2u * 4u);
    const auto* b = reinterpret_cast<const unsigned char*>(image->rgba.data());
    // The pixel at (2, 1).
    EXPECT_EQ(b[(1 * 3 + 2) * 4 + 0], 20);
    EXPECT_EQ(b[(1 * 3 + 2) * 4 + 1], 101);
    EXPECT_EQ(b[(1 * 3 + 2) * 4 + 2], 200);
    EXPECT_EQ(b[(1 * 3 + 2) * 4 + 3], 255);
    auto reply = cb::image_reply_bytes(*image);
    // Width and height lead the reply as four-byte little-endian numbers, then come the pixels, 32
    // bytes in total.
    EXPECT_EQ(reply.substr(0, 8), std::string("\x03\0\0\0\x02\0\0\0", 8));
    EXPECT_EQ(reply.size(), 8 + image->rgba.size());
}

// A tiny PNG whose header declares 60000 x 60000 pixels: refused from its header with the image
// store's text, without allocating the 14 GB its pixels would take.
TEST_F(Clipboard, PictureDeclaringTooManyPixelsIsRefusedBeforeDecoding) {
    const std::string huge = png_declaring(60000, 60000);
    tobrel::testing::write_file(tmp / "huge.png", huge);
    // Until xclip serves these bytes (the previous owner's targets can still be seen for a moment).
    xclip_put("image/png", tmp / "huge.png", [&] {
        GtkSelectionData* d = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                              gdk_atom_intern("image/png", FALSE));
        const bool served = d != nullptr && gtk_selection_data_get_length(d) == int(huge.size());
        if (d != nullptr)
            gtk_selection_data_free(d);
        return served;
    });
    auto image = cb::read_image();
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(),
              "This image is too large to open (60000\u00d760000 pixels). Try a smaller copy.");
}

TEST_F(Clipboard, EmptyClipboardAnswersNothing) {
    // Writing first shows that clearing also drops the record of own text.
    cb::write_text("soon gone");
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_EQ(cb::read_text(), std::nullopt);
    auto image = cb::read_image();
    // Having no image is a success holding nothing, unlike the service's text read below, which
    // reports an error.
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(*image, std::nullopt);
    EXPECT_EQ(cb::own_text_on_clipboard(), std::nullopt);
    cb::GtkClipboardText service;
    auto worker = std::async(std::launch::async, [&] { return service.read_text(); });
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    auto r = worker.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The clipboard is empty.");
}

TEST_F(Clipboard, CopiedFileListComesBackAsAddresses) {
    // CRLF ends each address and must not stay in the result; %20 stays encoded.
    tobrel::testing::write_file(tmp / "list.txt", "file:///tmp/My%20Pics/a.png\r\nfile:///tmp/b.png\r\n");
    xclip_put("text/uri-list", tmp / "list.txt");
    EXPECT_EQ(cb::read_file_uris(),
              (std::vector<std::string>{"file:///tmp/My%20Pics/a.png", "file:///tmp/b.png"}));
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}
