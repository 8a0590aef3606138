#pragma once
// The clipboard plugin on GTK's clipboard (the CLIPBOARD selection; X11 and Wayland alike).
// The page's reads and writes run on the UI thread; `GtkClipboardText` serves the back end's
// reads from any other thread.
#include "core/clipboard.h"
#include "core/result.h"
#include "shell/plugins.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::shell::plugins::clipboard {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba; // width * height * 4 bytes, rows top to bottom
};

// What a clipboard call answers on a display without a seat (a Wayland compositor with no input
// devices), where the display has no clipboard to call; the page reads it as "nothing there".
inline constexpr std::string_view NOT_AVAILABLE = "The clipboard is not available: the display has no seat.";
// UI thread only. Whether the display has a clipboard at all; every call below does nothing (reads
// find nothing) when it has not.
bool available();

// UI thread only. None when the clipboard holds no text (or only an empty one).
std::optional<std::string> read_text();
// UI thread only. None when the clipboard holds no image; the image store's "too large to open"
// text, before anything is decoded, when the picture declares more pixels than the store takes.
Result<std::optional<Image>> read_image();
// UI thread only. The addresses of a copied file list (text/uri-list); empty when none.
std::vector<std::string> read_file_uris();
// UI thread only. Also remembered as the application's own text (see below).
void write_text(const std::string& text);

// The text last written through `write_text` while the clipboard still holds exactly that text.
// UI thread only.
std::optional<std::string> own_text_on_clipboard();

// Whether the clipboard's content came from inside this application (see ClipboardText). UI
// thread only.
bool held_by_this_application();
// Starts remembering what the clipboard holds each time this process takes it, so that a copy a
// clipboard manager keeps of it is still known as this application's. UI thread, after GTK is up;
// calling it again does nothing.
void watch_ownership();

// The back end's view of the clipboard: each call hops to the UI thread and waits for it.
class GtkClipboardText final : public ClipboardText {
public:
    Result<std::string> read_text() override;
    std::optional<std::string> own_text_on_clipboard() override;
    std::vector<std::string> read_file_uris() override;
    bool held_by_this_application() override;
};

// The read_image reply for the page: width and height as 32-bit little-endian numbers, then the
// RGBA bytes.
// Built in the image's own buffer.
inline constexpr std::size_t IMAGE_REPLY_HEADER = 8;
std::string image_reply_bytes(Image image);

// The clipboard-manager plugin: read_text, read_image, read_file_uris (the file list another
// program copied, such as a file manager's copy) and write_text for the page.
std::shared_ptr<Plugin> make_plugin();

} // namespace tobrel::shell::plugins::clipboard
