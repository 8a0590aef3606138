#pragma once
// Reading an image file from anywhere on the machine, named by a path the user copied in another
// program. The reply is the file's bytes (an SVG sanitised first); nothing is stored.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clipboard.h"
#include "core/result.h"

namespace tobrel::images {

inline constexpr std::uint64_t MAX_EXTERNAL_IMAGE_BYTES = 52'428'800;

// The file's bytes, or one of the refusal sentences ("File path is not on the clipboard", ...).
// A path is admitted only when the clipboard holds it as text another program wrote, or in a
// file list another program copied; nothing this application put on the clipboard itself admits
// a read, since the page can write the clipboard. Call from a worker thread (the clipboard waits for the UI
// thread).
Result<std::string> read_external_image(ClipboardText& clipboard, const std::string& file_path);

// The clipboard the command reads: the shell installs its GTK clipboard at start-up. Without one
// no path is on the clipboard.
void set_clipboard_service(std::shared_ptr<ClipboardText> clipboard);
Result<std::string> read_external_image(const std::string& file_path);

} // namespace tobrel::images
