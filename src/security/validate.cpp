/*
 * Checks ids and file names by their bytes, and confines paths to a folder with the help of the
 * file system. The name checks return at the first failure and touch no file. confine_path
 * compares canonical forms, while confine_file joins a folder and one bare name and refuses a link
 * under that name. Neither confining function applies the id or file name patterns, so a caller
 * that needs both must call both.
 */
#include "security/validate.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace tobrel::security {
namespace {

// Explicit ranges keep the answer independent of the locale; bytes of multi-byte UTF-8 characters
// fail.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has_alnum(std::string_view s) {
    return std::any_of(s.begin(), s.end(), is_ascii_alnum);
}

// Dots are allowed anywhere, so "." and ".." match here; validate_file_name turns them away
// through has_alnum.
bool file_name_pattern_matches(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.';
    });
}

std::string with_kind(std::string_view before, std::string_view kind, std::string_view after) {
    std::string out(before);
    out += kind;
    out += after;
    return out;
}

// Whole-component containment: "/a/bc" is not inside "/a/b".
bool is_within(const std::filesystem::path& base, const std::filesystem::path& p) {
    auto b = base.begin();
    auto q = p.begin();
    // Base "/a/b" against "/a/bc" fails at the third step, "b" against "bc". Running out of p
    // first also means outside, and an equal path passes.
    for (; b != base.end(); ++b, ++q) {
        if (q == p.end() || *b != *q)
            return false;
    }
    return true;
}

} // namespace

bool id_pattern_matches(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

Result<void> validate_id(std::string_view id, std::string_view kind) {
    if (id.empty())
        return fail(with_kind("", kind, " ID cannot be empty"));
    if (id.size() > MAX_ID_BYTES)
        return fail(with_kind(
            "", kind, " ID exceeds maximum length of " + std::to_string(MAX_ID_BYTES) + " characters"));
    // The pattern below would refuse a null byte too; testing it first gives it its own message.
    if (id.find('\0') != std::string_view::npos)
        return fail(with_kind("Invalid ", kind, " ID: null bytes not allowed"));
    if (!id_pattern_matches(id))
        return fail(with_kind("Invalid ", kind, " ID format"));
    // Refuses ids made only of punctuation, such as "--" or "_", which the pattern lets through.
    if (!has_alnum(id))
        return fail(with_kind("", kind, " ID must contain at least one alphanumeric character"));
    return {};
}

// Applies the same rules in the same order as validate_id, but with fixed sentences that differ in
// wording.
Result<void> validate_user_id(std::string_view user_id) {
    if (user_id.empty())
        return fail("User ID cannot be empty");
    if (user_id.size() > MAX_ID_BYTES)
        return fail("User ID exceeds maximum length of " + std::to_string(MAX_ID_BYTES) + " characters");
    if (user_id.find('\0') != std::string_view::npos)
        return fail("User ID cannot contain null bytes");
    if (!id_pattern_matches(user_id))
        return fail("User ID contains invalid characters");
    if (!has_alnum(user_id))
        return fail("User ID must contain at least one alphanumeric character");
    return {};
}

Result<void> validate_file_name(std::string_view name) {
    if (name.empty())
        return fail("Filename cannot be empty");
    if (name.size() > MAX_FILE_NAME_BYTES)
        return fail("Filename exceeds maximum length of " + std::to_string(MAX_FILE_NAME_BYTES) +
                    " characters");
    if (name.find('\0') != std::string_view::npos)
        return fail("Invalid filename: null bytes not allowed");
    if (!file_name_pattern_matches(name))
        return fail(
            "Invalid filename format: only alphanumeric characters, dots, hyphens, and underscores are "
            "allowed");
    if (!has_alnum(name))
        return fail("Filename must contain at least one alphanumeric character");
    return {};
}

Result<std::filesystem::path> confine_path(const std::filesystem::path& base,
                                           const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path canonical_base = fs::canonical(base, ec);
    if (ec)
        return fail("Invalid path configuration");

    fs::path resolved;
    // status follows links, so an existing target is judged by where its links lead, not by where
    // it is written.
    if (fs::exists(fs::status(target, ec)) && !ec) {
        resolved = fs::canonical(target, ec);
        if (ec)
            return fail("Invalid path");
    } else {
        const fs::path last = target.filename();
        const std::string name = last.string();
        // The last name is joined on unresolved below, so it must be a real name: "..", for one,
        // would climb out of the parent just resolved. A bare "x" without a parent is refused as
        // well.
        if (name.empty() || name == "." || name == ".." || !target.has_parent_path())
            return fail("Invalid path");
        const fs::path parent = target.parent_path();
        ec.clear();
        const fs::path canonical_parent = fs::canonical(parent, ec);
        if (ec)
            return fail("Invalid path");
        resolved = canonical_parent / last;
    }
    // Both sides are canonical by now; comparing components of unresolved paths would let ".."
    // pass as an ordinary name.
    if (!is_within(canonical_base, resolved))
        return fail("Path traversal detected: path escapes allowed directory");
    return resolved;
}

Result<std::filesystem::path> confine_file(const std::filesystem::path& dir, std::string_view name,
                                           std::string_view what) {
    namespace fs = std::filesystem;
    // With no separator and no dot name, the join below can only add one component directly under
    // the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail("Invalid path");
    std::error_code ec;
    const fs::path folder = dir.lexically_normal();
    const fs::path folder_name = folder.filename();
    fs::path canonical_dir;
    // Paths such as "/" or ".." have no last name that could be kept as written, so the whole path
    // is resolved.
    if (folder_name.empty() || folder_name == "." || folder_name == "..") {
        canonical_dir = fs::canonical(dir, ec);
    } else {
        // A bare "boards" has no parent path, so its parent is the current directory.
        canonical_dir =
            fs::canonical(folder.has_parent_path() ? folder.parent_path() : fs::path("."), ec) / folder_name;
        // canonical has only proved that the parent exists. symlink_status does not follow the
        // last name, so a link there counts as present, whatever it points to.
        if (!ec && !fs::exists(fs::symlink_status(canonical_dir, ec)))
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec)
        return fail("Invalid path configuration");
    fs::path file = canonical_dir / std::string(name);
    struct stat st {};
    // lstat describes the link itself, where stat would describe its target. A failing lstat is no
    // error here, so a file yet to be created still gets its path.
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return fail(std::string(what) + " " + std::string(name) +
                    " is a symbolic link, which is not followed");
    return file;
}

} // namespace tobrel::security
