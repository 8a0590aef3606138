#include "export/export_files.h"

#include "core/ascii.h"
#include "core/atomic_write.h"
#include "core/base64.h"
#include "core/utf8.h"

#include <array>
#include <utility>

namespace tobrel::export_files {
namespace {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

bool blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode_at(s, i, cp);
        if (len == 0 || !utf8::is_space(cp))
            return false;
        i += len;
    }
    return true;
}

// The components of a path text that name something: empty ones (repeated or trailing
// separators) and "." are left out; ".." stays as written.
std::vector<std::string_view> named_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view c = path.substr(at, end - at);
        if (!c.empty() && c != ".")
            out.push_back(c);
        at = end + 1;
    }
    return out;
}

// Every byte a tab or visible ASCII, as a header value must be to be read as text.
bool header_text(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

std::mutex DIALOG_MUTEX;
std::shared_ptr<SaveDialog> DIALOG;

} // namespace

bool is_export_format(std::string_view ext) {
    // "json" is the account data export.
    static constexpr std::array<std::string_view, 5> FORMATS{"png", "jpg", "jpeg", "pdf", "json"};
    for (auto f : FORMATS)
        if (ext == f)
            return true;
    return false;
}

Result<std::filesystem::path> validate_export_path(std::string_view path) {
    if (blank(path))
        return fail("Export path cannot be empty");
    if (path.find('\0') != std::string_view::npos)
        return fail("Invalid export path: null bytes not allowed");
    if (path.starts_with("\\\\"))
        return fail("Invalid export path: UNC paths not allowed");
    if (!path.starts_with("/"))
        return fail("Invalid export path: must be absolute");
    const auto names = named_components(path);
    const std::string missing = "Invalid export path: missing file extension";
    if (names.empty() || names.back() == "..")
        return fail(missing);
    const std::string_view name = names.back();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return fail(missing);
    const std::string_view ext = name.substr(dot + 1);
    if (!utf8::is_valid(ext))
        return fail(missing);
    const std::string lower = ascii::lower(ext);
    if (!is_export_format(lower))
        return fail("Invalid export path: ." + lower + " is not an export format");
    return std::filesystem::path(std::string(path));
}

std::string authorization_key(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string key = text.starts_with("/") ? "/" : "";
    bool first = true;
    for (std::string_view c : named_components(text)) {
        if (!first)
            key += '/';
        key += c;
        first = false;
    }
    return key;
}

void ExportAuthorizations::issue(const std::filesystem::path& path) {
    std::string key = authorization_key(path);
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(key));
}

bool ExportAuthorizations::take(const std::filesystem::path& path) {
    const std::string key = authorization_key(path);
    std::lock_guard lock(mutex_);
    return paths_.erase(key) == 1;
}

std::size_t ExportAuthorizations::size() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

void set_save_dialog(std::shared_ptr<SaveDialog> dialog) {
    std::lock_guard lock(DIALOG_MUTEX);
    DIALOG = std::move(dialog);
}

std::shared_ptr<SaveDialog> save_dialog() {
    std::lock_guard lock(DIALOG_MUTEX);
    return DIALOG;
}

Result<std::optional<std::string>> pick_export_path(ExportAuthorizations& issued, SaveDialog& dialog,
                                                    const std::string& default_name,
                                                    const std::string& extension) {
    const std::string ext = ascii::lower(extension);
    if (!is_export_format(ext))
        return fail("Unsupported export extension: " + ext);
    auto chosen = dialog.choose({DialogFilter{ascii_upper(ext), {ext}}}, default_name);
    if (!chosen)
        return fail("Could not resolve the chosen path: " + chosen.error());
    if (!*chosen)
        return std::optional<std::string>{};
    const std::string& path = **chosen;
    if (!utf8::is_valid(path))
        return fail("Chosen path is not valid UTF-8");
    if (auto valid = validate_export_path(path); !valid)
        return fail(valid.error());
    issued.issue(path);
    return std::optional<std::string>{path};
}

Result<void> save_export_file(ExportAuthorizations& issued, const ExportRequest& request) {
    if (!request.path_header || !header_text(*request.path_header))
        return fail("Missing x-export-path header");
    auto decoded = decode_base64(*request.path_header);
    if (!decoded)
        return fail("x-export-path is not valid base64");
    if (!utf8::is_valid(*decoded))
        return fail("Export path is not UTF-8");
    auto path = validate_export_path(*decoded);
    if (!path)
        return fail(path.error());
    // From here on the authorisation is spent, whatever happens next: one save attempt per pick.
    if (!issued.take(*path))
        return fail("Export path was not issued by the save dialog; re-open the export dialog");
    if (request.body_is_json)
        return fail("save_export_file expects a raw body");
    // A temporary beside the target, flushed and renamed over it: the old file stays whole until
    // the new one is complete, and a link at the path is replaced rather than written through.
    // The file is named as the set compares it (the spelling the dialog issued, without doubled
    // separators, "." components or a trailing separator).
    const std::filesystem::path target = authorization_key(*path);
    if (auto written = atomic_write(target, request.body); !written)
        return fail("Failed to write export: " + written.error());
    return {};
}

} // namespace tobrel::export_files
