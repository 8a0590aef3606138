/*
 * Reads an image file from outside the application, but only when the clipboard names its path and
 * this application did not put it there. A request passes the clipboard test, then checks on the
 * path text and extension, then one bounded read, and finally a look at the content; SVG text is
 * returned sanitised, raster bytes unchanged. The clipboard test also yields the name to open,
 * which can differ in its bytes from the path asked for. The overload without a clipboard uses a
 * shared service behind a mutex and refuses everything until one has been set.
 */
#include "images/external_image.h"

#include "core/ascii.h"
#include "core/hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "images/svg.h"

namespace tobrel::images {
namespace {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid prefix.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        // A sequence cut off by the end of the text counts as invalid.
        bool ok = len > 0 && i + len <= s.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point each length may encode, indexed by length. It refuses overlong
        // forms: C0 AF decodes to 0x2F, below the 0x80 needed for two bytes. Surrogates and values
        // above 0x10FFFF are refused as well.
        static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && len > 1 && (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // The continuation bytes after a bad start share its replacement: E2 82 41 becomes one
            // U+FFFD followed by "A".
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

// Needs `i` inside the string. `len` is set only when the answer is true, to the bytes the space
// takes in UTF-8.
bool unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
        len = 1;
        return true;
    }
    static constexpr std::string_view SPACES[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (std::string_view sp : SPACES)
        if (s.substr(i).starts_with(sp)) {
            len = sp.size();
            return true;
        }
    return false;
}

// Returns a view into the argument, so the text behind it must outlive the result. Text made only
// of spaces becomes empty in the first loop.
std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && unicode_space_at(s, 0, len))
        s.remove_prefix(len);
    // Trailing: scan forward, remembering the end of the last non-space.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (unicode_space_at(s, i, len)) {
            i += len;
        } else {
            ++i;
            // Steps over the rest of a multi-byte character, so `end` falls between characters.
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                ++i;
            end = i;
        }
    }
    return s.substr(0, end);
}

// The bytes of a "file://" address, percent-decoded.
std::string decoded_address(std::string_view address) {
    std::string_view t = trim(address);
    t.remove_prefix(7);
    std::string bytes;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // "%20" becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it
        // is kept as it stands.
        if (t[i] == '%' && i + 2 < t.size() && hex_digit_value(t[i + 1]) >= 0 &&
            hex_digit_value(t[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit_value(t[i + 1]) * 16 + hex_digit_value(t[i + 2])));
            i += 2;
        } else {
            bytes.push_back(t[i]);
        }
    }
    return bytes;
}

// A clipboard line as a candidate path: "file://" addresses are percent-decoded.
std::string candidate_of(std::string_view line) {
    std::string_view t = trim(line);
    if (!t.starts_with("file://"))
        return std::string(t);
    return utf8_lossy(decoded_address(t));
}

// A whole line must equal the path; a path that merely occurs inside a line does not count.
bool text_admits(std::string_view text, const std::string& path) {
    std::size_t start = 0;
    // With `<=`, empty text and the empty piece after a final line break are still compared as
    // lines.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);
        if (candidate_of(line) == path)
            return true;
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return false;
}

// The file to open when `path` is on the clipboard: the path itself, or for a copied file list the
// file's own name, which the page (holding only UTF-8) names with its invalid bytes replaced.
std::optional<std::string> listed_on_clipboard(ClipboardText& clipboard, const std::string& path) {
    // The comparison uses the UTF-8 form the page knows, but the raw decoded bytes are returned,
    // since only they name the file on disk. Plain text is consulted when no address matches.
    for (const std::string& uri : clipboard.read_file_uris())
        if (uri.starts_with("file://") && candidate_of(uri) == path)
            return decoded_address(uri);
    auto text = clipboard.read_text();
    if (!text.ok())
        return std::nullopt;
    // Text this application wrote itself may come from the page: it admits nothing.
    if (auto own = clipboard.own_text_on_clipboard(); own && *own == *text)
        return std::nullopt;
    if (!text_admits(*text, path))
        return std::nullopt;
    return path;
}

// Whatever any writer inside this application put on the clipboard (the page can reach several)
// admits nothing. Asked after reading, so a write that lands during the read is still caught.
std::optional<std::string> on_clipboard(ClipboardText& clipboard, const std::string& path) {
    auto listed = listed_on_clipboard(clipboard, path);
    if (!listed || clipboard.held_by_this_application())
        return std::nullopt;
    return listed;
}

// Gives "png" for "/a/photo.PNG" and nothing for "/a/.png", whose only dot starts the name. A name
// ending in a dot gives an empty extension, which the list of supported ones then refuses.
std::optional<std::string> extension_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.empty() || last == "..")
        return std::nullopt;
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string ext(last.substr(dot + 1));
    // Text that the lossy conversion changes was not valid UTF-8.
    if (utf8_lossy(ext) != ext)
        return std::nullopt;
    return ascii::lower(ext);
}

// Looks only at the leading signature and does not compare it with the extension, so PNG bytes in
// a ".jpg" file pass. For WEBP the length test comes first because `substr(8, 4)` throws on text
// shorter than 8 bytes.
bool supported_raster(std::string_view b) {
    return b.starts_with("\x89PNG\r\n\x1a\n") || b.starts_with("\xFF\xD8\xFF") || b.starts_with("GIF87a") ||
           b.starts_with("GIF89a") || (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") ||
           b.starts_with("BM");
}

// Closes the descriptor on each way out of the reader, errors included.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens once and judges the opened file, so the file checked is the file read.
Result<std::string> read_bounded(const std::string& path) {
    const std::string read_failed = "Failed to read image file";
    const std::string too_big = "File exceeds the maximum allowed size (50 MB)";
    Fd f;
    // Non-blocking, so that a FIFO or device cannot stall the open; symbolic links are followed.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0)
        return fail(read_failed);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(read_failed);
    if (static_cast<std::uint64_t>(st.st_size) > MAX_EXTERNAL_IMAGE_BYTES)
        return fail(too_big);
    std::string bytes;
    // One byte more than the reported size leaves room for the read that finds the end, so an
    // unchanged file needs no growth.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer must grow before the next read, as a read of 0 bytes would look like the
        // end of the file. Growth stops one byte past the limit, enough to tell a file at the
        // limit from one that grew beyond it.
        if (got == bytes.size()) {
            if (bytes.size() > MAX_EXTERNAL_IMAGE_BYTES)
                return fail(too_big);
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, MAX_EXTERNAL_IMAGE_BYTES + 1));
        }
        ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal interrupted the read before it delivered anything, so it is tried again.
            if (errno == EINTR)
                continue;
            return fail(read_failed);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > MAX_EXTERNAL_IMAGE_BYTES)
        return fail(too_big);
    bytes.resize(got);
    return bytes;
}

// Guards the pointer below, not the calls made through it.
std::mutex SERVICE_MUTEX;
std::shared_ptr<ClipboardText> SERVICE;

} // namespace

void set_clipboard_service(std::shared_ptr<ClipboardText> clipboard) {
    std::lock_guard lock(SERVICE_MUTEX);
    SERVICE = std::move(clipboard);
}

Result<std::string> read_external_image(const std::string& file_path) {
    std::shared_ptr<ClipboardText> clipboard;
    {
        // Copies the pointer under the lock and lets go before the clipboard is asked. The copy
        // keeps the service alive even if another is set meanwhile.
        std::lock_guard lock(SERVICE_MUTEX);
        clipboard = SERVICE;
    }
    if (!clipboard)
        return fail("File path is not on the clipboard");
    return read_external_image(*clipboard, file_path);
}

Result<std::string> read_external_image(ClipboardText& clipboard, const std::string& file_path) {
    // Comes before the checks on the path, so a path the clipboard does not name gets the same
    // answer whatever its form.
    const auto listed = on_clipboard(clipboard, file_path);
    if (!listed)
        return fail("File path is not on the clipboard");
    if (trim(file_path).empty())
        return fail("File path cannot be empty");
    // An address can bring one in as "%00", and `open` would take the path to end there.
    if (file_path.find('\0') != std::string::npos)
        return fail("Invalid file path: null bytes not allowed");
    if (file_path.starts_with("\\\\"))
        return fail("Invalid file path: UNC paths not allowed");
    if (!file_path.starts_with("/"))
        return fail("Invalid file path: must be absolute");
    auto ext = extension_of(file_path);
    if (!ext)
        return fail("File has no extension");
    static constexpr std::string_view SUPPORTED[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"};
    if (std::find(std::begin(SUPPORTED), std::end(SUPPORTED), *ext) == std::end(SUPPORTED))
        return fail("Unsupported file extension: ." + *ext);
    // Opens the name the clipboard gave, not `file_path`, in which invalid bytes may have been
    // replaced.
    auto bytes = read_bounded(*listed);
    if (!bytes)
        return bytes;
    if (*ext != "svg") {
        if (!supported_raster(*bytes))
            return fail("File content is not a supported image format");
        return bytes;
    }
    if (!is_svg(*bytes))
        return fail("File content is not an SVG image");
    auto clean = sanitize_svg(*bytes);
    if (!clean)
        return clean;
    // Tests again for an SVG element, now in the sanitised text, as that is what the caller
    // receives.
    const std::string lower = ascii::lower(utf8_lossy(*clean));
    if (lower.find("<svg") == std::string::npos)
        return fail("File content is not an SVG image");
    return clean;
}

} // namespace tobrel::images
