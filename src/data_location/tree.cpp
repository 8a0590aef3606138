// Candidate checks and the tree helpers the location commands share.
#include "core/ascii.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/utf8.h"
#include "data_location/data_location.h"
#include "data_location/internal.h"
#include "device_config/device_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tobrel::data_location {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// /var/run and /var/lock are links into /run on current systems, so their canonical paths only
// ever match through /run.
constexpr std::array<std::string_view, 17> SYSTEM_DIRS{"/bin",
                                                       "/boot",
                                                       "/dev",
                                                       "/etc",
                                                       "/lib",
                                                       "/lib64",
                                                       "/proc",
                                                       "/root",
                                                       "/sbin",
                                                       "/sys",
                                                       "/usr",
                                                       "/var/run",
                                                       "/var/lock",
                                                       "/run",
                                                       "/System",
                                                       "/Library/System",
                                                       "/private/var/folders"};
// These are compared without regard to ASCII case and with a backslash as separator, unlike the
// list above.
constexpr std::array<std::string_view, 6> DRIVE_DIRS{"C:\\Windows",
                                                     "C:\\Program Files",
                                                     "C:\\Program Files (x86)",
                                                     "C:\\ProgramData",
                                                     "C:\\System Volume Information",
                                                     "C:\\$Recycle.Bin"};

// Walks whole code points, so Unicode spaces count as blank too. Empty text is blank; a byte that
// does not decode makes the text non-blank.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = utf8::decode_at(s, i, cp);
        if (n == 0 || !utf8::is_space(cp))
            return false;
        i += n;
    }
    return true;
}

// A prefix counts only when it ends at a separator or at the end of the path: "/usr/share" is
// under "/usr", but "/usrdata" is not, because the character at index 4 is 'd'.
bool under_entry(std::string_view path, std::string_view entry, char sep) {
    return path.size() >= entry.size() && path.substr(0, entry.size()) == entry &&
           (path.size() == entry.size() || path[entry.size()] == sep);
}

// Closes the listing on whichever path leaves the scope, including early returns.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d)
            ::closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Names of a directory in listing order ("." and ".." left out); nullopt when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
    DirPtr d(::opendir(dir.c_str()));
    if (!d)
        return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        names.emplace_back(n);
    }
    return names;
}

// Device and inode together identify a directory whatever path led to it, which is how the walks
// notice links that lead back to a place already entered.
std::pair<std::uint64_t, std::uint64_t> key_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Follows links to directories but enters each directory once per walk, so a link cycle ends and
// shared folders are not counted twice. What cannot be read adds 0 instead of failing the whole
// sum.
std::uint64_t size_walk(const fs::path& dir, Visited& seen) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (!seen.insert(key_of(st)).second)
        return 0;
    auto names = list_names(dir);
    if (!names)
        return 0;
    std::uint64_t total = 0;
    for (const auto& n : *names) {
        const fs::path p = dir / n;
        // The followed type decides what to do with the entry, but a file adds its own lstat size.
        // A link to a large file at "/data/a.bin" therefore adds only 11 bytes, the length of its
        // text. Dangling links add nothing.
        struct stat followed;
        if (::stat(p.c_str(), &followed) != 0)
            continue;
        if (S_ISREG(followed.st_mode)) {
            struct stat own;
            if (::lstat(p.c_str(), &own) == 0)
                total += static_cast<std::uint64_t>(own.st_size);
        } else if (S_ISDIR(followed.st_mode)) {
            total += size_walk(p, seen);
        }
    }
    return total;
}

// Gives 0 when the path cannot be followed, so two dangling links compare as equal. Callers must
// check that an entry exists before relying on the size.
std::uint64_t followed_size(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Names of one side for comparing: valid UTF-8 only, without directories already entered.
std::optional<std::set<std::string>> compare_names(const fs::path& dir, const Visited& seen) {
    auto names = list_names(dir);
    if (!names)
        return std::nullopt;
    std::set<std::string> out;
    for (auto& n : *names) {
        if (!utf8::is_valid(n))
            continue;
        // Without this a link to a parent folder would be listed, matched and entered again
        // without end.
        struct stat st;
        if (::stat((dir / n).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && seen.count(key_of(st)))
            continue;
        out.insert(std::move(n));
    }
    return out;
}

// Declared ahead because match_dirs and match_entry call each other, one step per level of the
// tree.
bool match_entry(const fs::path& a, const fs::path& b, Visited& seen_a, Visited& seen_b);

// Two missing paths match, one missing path does not. Otherwise both sides must hold the same
// names, and each shared name must match in turn.
bool match_dirs(const fs::path& a, const fs::path& b, Visited& seen_a, Visited& seen_b) {
    struct stat sa, sb;
    const bool has_a = ::stat(a.c_str(), &sa) == 0, has_b = ::stat(b.c_str(), &sb) == 0;
    if (!has_a || !has_b)
        return !has_a && !has_b;
    // Marked before the listing below, so that compare_names already leaves out links back to this
    // same directory.
    if (S_ISDIR(sa.st_mode))
        seen_a.insert(key_of(sa));
    if (S_ISDIR(sb.st_mode))
        seen_b.insert(key_of(sb));
    auto na = compare_names(a, seen_a);
    auto nb = compare_names(b, seen_b);
    if (!na || !nb)
        return false;
    // Comparing the sets first catches extra entries on either side; the loop after it can then
    // walk one side's names only.
    if (*na != *nb)
        return false;
    for (const auto& n : *na)
        if (!match_entry(a / n, b / n, seen_a, seen_b))
            return false;
    return true;
}

// The kind of entry in a picks the comparison. Files are compared by size alone, which is cheap;
// equal sizes with different bytes are left for contents_match to find.
bool match_entry(const fs::path& a, const fs::path& b, Visited& seen_a, Visited& seen_b) {
    struct stat st;
    if (::stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return match_dirs(a, b, seen_a, seen_b);
    return followed_size(a) == followed_size(b);
}

// extra_flags lets the caller decide about links: 0 follows them, O_NOFOLLOW makes opening one
// fail. The file is read in chunks, so its size does not drive memory use.
Result<std::string> hash_at(const fs::path& file, int extra_flags) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    if (fd < 0)
        return fail("Failed to open file for checksum: " + os_error_text(errno));
    Sha256 sha;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    const int err = read_chunks(fd, std::span<char>(buf.get(), CHUNK),
                                [&sha](std::string_view chunk) { sha.update(chunk.data(), chunk.size()); });
    ::close(fd);
    if (err != 0)
        return fail("Failed to read file for checksum: " + os_error_text(err));
    return sha.hex();
}

// Walks a and looks up each file at the same place in b. Entries that exist only in b go
// unnoticed, so it complements trees_match and does not replace it. Failing to read a is an error,
// while failing to read b is a plain mismatch.
Result<bool> contents_walk(const fs::path& a, const fs::path& b, Visited& seen) {
    struct stat st;
    if (::stat(a.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // A directory already entered is not walked again; this ends link cycles and avoids
        // hashing the same files twice.
        if (!seen.insert(key_of(st)).second)
            return true;
        auto names = list_names(a);
        if (!names)
            return false;
        for (const auto& n : *names) {
            // Skipped just as compare_names skips them, so both checks cover the same names.
            if (!utf8::is_valid(n))
                continue;
            auto r = contents_walk(a / n, b / n, seen);
            if (!r || !*r)
                return r;
        }
        return true;
    }
    // Sockets, pipes and devices have no file contents to compare, and opening a pipe for reading
    // could block until a writer appears.
    if (!S_ISREG(st.st_mode))
        return true;
    auto ha = hash_at(a, 0);
    if (!ha)
        return fail(ha.error());
    auto hb = hash_at(b, O_NOFOLLOW);
    if (!hb)
        return false; // the copy's file is missing or a link: it does not match
    return *ha == *hb;
}

// Removes one name and everything below it, relative to an open directory. Links are removed
// themselves and never followed. A name that is already gone counts as success, so a removal that
// stopped halfway can be run again.
Result<void> remove_at(int dirfd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return fail(os_error_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW and O_DIRECTORY make this fail if the name has become a link since the check
        // above, instead of emptying the link's target.
        const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(os_error_text(errno));
        // closedir closes the descriptor it was given, so the listing gets a duplicate and fd
        // stays usable for the removals. Names are gathered first because removing entries while
        // reading a directory can disturb the listing.
        DirPtr d(::fdopendir(::dup(fd)));
        std::vector<std::string> children;
        if (d)
            while (dirent* e = ::readdir(d.get())) {
                std::string_view n = e->d_name;
                if (n != "." && n != "..")
                    children.emplace_back(n);
            }
        bool opened_up = false;
        for (const auto& c : children) {
            auto r = remove_at(fd, c);
            // Removing a child needs write and search permission on its directory. If the owner
            // lacks any of rwx, they are added once and the child is tried again: mode 0555
            // becomes 0755. Later children profit from the same change, so it is not repeated.
            if (!r && !opened_up && (st.st_mode & 0700) != 0700) {
                opened_up = true;
                ::fchmod(fd, (st.st_mode & 07777) | 0700);
                r = remove_at(fd, c);
            }
            if (!r) {
                ::close(fd);
                return r;
            }
        }
        ::close(fd);
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return fail(os_error_text(errno));
        return {};
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(os_error_text(errno));
    return {};
}

// Appends the entry itself first and its children after it, with paths relative to base such as
// "boards/a.json". Links are recorded as links and not entered. An entry that cannot be examined
// is left out.
void record_walk(const fs::path& base, const std::string& rel, Visited& seen,
                 std::vector<RecordedEntry>& out) {
    const fs::path p = base / rel;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return;
    RecordedEntry e;
    e.path = rel;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime_sec = st.st_mtim.tv_sec;
    e.mtime_nsec = st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        e.kind = "link";
    } else if (S_ISREG(st.st_mode)) {
        e.kind = "file";
    } else if (S_ISDIR(st.st_mode)) {
        // A directory's own size and time shift as entries come and go, so they are zeroed; its
        // children carry their own values.
        e.kind = "dir";
        e.size = 0;
        e.mtime_sec = e.mtime_nsec = 0;
    } else {
        e.kind = "other";
    }
    out.push_back(e);
    // The entry is already in the list at this point, so a directory met a second time is still
    // recorded, only without its children.
    if (e.kind != "dir" || !seen.insert(key_of(st)).second)
        return;
    auto names = list_names(p);
    if (!names)
        return;
    for (const auto& n : *names)
        record_walk(base, rel + "/" + n, seen, out);
}

} // namespace

// ---- detail -----------------------------------------------------------------------------------

namespace detail {

// The object owns the OpenSSL context from here until the destructor frees it.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}
Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}
void Sha256::update(const void* data, std::size_t n) {
    EVP_DigestUpdate(ctx_, data, n);
}
// Finishes the digest, so call it once, after the last update. Each byte gives two lower-case
// digits, high half first: 0xAF becomes "af", and the 32 bytes of SHA-256 become 64 characters.
std::string Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += DIGITS[md[i] >> 4];
        out += DIGITS[md[i] & 15];
    }
    return out;
}

// Tells the application's per-device files from the user's data when both sit in one folder. A new
// file of that kind must be added here, with its temporary prefix if it has one, or data_names
// will list it as data.
bool is_device_entry(const std::string& name) {
    static constexpr std::array<std::string_view, 8> FIXED{
        "config.json",    "migration_state.json",   "window-state.json",  "logs",
        ".instance.lock", "migration_entries.json", "replaced_data.json", "known_data_folders.json"};
    static constexpr std::array<std::string_view, 6> TEMP_PREFIXES{
        "config.tmp.",        "migration_state.tmp.",   "window-state.tmp.", "migration_entries.tmp.",
        "replaced_data.tmp.", "known_data_folders.tmp."};
    for (auto f : FIXED)
        if (name == f)
            return true;
    // A match at position 0 means "starts with": "config.tmp.42" is a device entry,
    // "my-config.tmp.42" is not.
    for (auto t : TEMP_PREFIXES)
        if (name.rfind(t, 0) == 0)
            return true;
    return false;
}

// Gives top-level names only, in listing order. A folder that cannot be listed gives the same
// empty result as an empty one.
std::vector<std::string> data_names(const fs::path& source, bool source_is_app_dir) {
    std::vector<std::string> out;
    auto names = list_names(source);
    if (!names)
        return out;
    for (auto& n : *names) {
        if (n == WRITE_TEST_FILE)
            continue; // a location check's passing file, never data
        // Applies only to the application folder. In a custom folder an entry named "logs" is
        // ordinary data and stays in the list.
        if (source_is_app_dir && is_device_entry(n))
            continue;
        out.push_back(std::move(n));
    }
    return out;
}

// Falls back to the path as given when it cannot be resolved, for instance because it no longer
// exists, so comparisons still have something to work with.
fs::path canonical_or_same(const fs::path& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf))
        return fs::path(buf);
    return p;
}

// True when a equals b or lies below it. Whole components are compared, so "/data/xy" is not
// inside "/data/x" while "/data/x/y" is. Nothing is resolved on disk, so links must be resolved
// beforehand if they matter.
bool same_or_inside(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty())
            continue; // a trailing separator
        if (ia == a.end() || *ia != *ib)
            return false;
    }
    return true;
}

// Checks only the given top-level names, so b may hold other entries of its own there. Below those
// names the match is strict in both directions. Sizes are compared, not bytes.
bool trees_match(const fs::path& a, const fs::path& b, const std::vector<std::string>& names) {
    Visited seen_a, seen_b;
    struct stat st;
    // Both roots count as entered from the start, so a name that links back to its own root is
    // handled as already visited.
    if (::stat(a.c_str(), &st) == 0)
        seen_a.insert(key_of(st));
    if (::stat(b.c_str(), &st) == 0)
        seen_b.insert(key_of(st));
    for (const auto& n : names) {
        struct stat sa;
        if (::stat((a / n).c_str(), &sa) == 0 && S_ISDIR(sa.st_mode) && seen_a.count(key_of(sa))) {
            if (::lstat((b / n).c_str(), &st) == 0)
                return false; // never copied, so must be absent
            continue;
        }
        // Presence is tested first because followed_size gives 0 for a missing file, which would
        // let an empty file match a copy that is not there.
        if (::lstat((b / n).c_str(), &st) != 0)
            return false;
        if (!match_entry(a / n, b / n, seen_a, seen_b))
            return false;
    }
    return true;
}

// Stops at the first mismatch or error. The visited set is shared by all names, so a directory
// reachable through two of them is hashed once.
Result<bool> contents_match(const fs::path& a, const fs::path& b, const std::vector<std::string>& names) {
    Visited seen;
    struct stat st;
    if (::stat(a.c_str(), &st) == 0)
        seen.insert(key_of(st));
    for (const auto& n : names) {
        auto r = contents_walk(a / n, b / n, seen);
        if (!r || !*r)
            return r;
    }
    return true;
}

// Removes the named entries but keeps dir itself and whatever else it holds. A missing dir is
// success, a dir that is itself a link is refused, and the first failure stops the loop with later
// names untouched.
Result<void> remove_entries(const fs::path& dir, const std::vector<std::string>& names) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return fail(os_error_text(errno));
    }
    for (const auto& n : names) {
        // Only plain names directly in dir are accepted; ".." or a name with a slash could reach
        // beyond it.
        if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos)
            continue;
        if (auto r = remove_at(fd, n); !r) {
            ::close(fd);
            return r;
        }
    }
    ::close(fd);
    return {};
}

// Keeps the order of names, each followed by its own subtree. Names that no longer exist are left
// out, so the result can be shorter than the list or empty.
std::vector<RecordedEntry> record_entries(const fs::path& dir, const std::vector<std::string>& names) {
    std::vector<RecordedEntry> out;
    Visited seen;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        seen.insert(key_of(st));
    for (const auto& n : names)
        record_walk(dir, n, seen, out);
    return out;
}

} // namespace detail

// ---- Public helpers ----------------------------------------------------------------------------

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = utf8::decode_at(text, i, cp);
        if (n == 0) { // not UTF-8: shown as the replacement character, as a lossy text would be
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || cp == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                out += buf;
            } else {
                // Copies the original n bytes, which keeps multi-byte characters as they were.
                out.append(text, i, n);
            }
        }
        i += n;
    }
    return out + "\"";
}

// Text checks come before any file system call, and the system directory check comes last because
// it needs the resolved path. The result is that resolved path, not the caller's spelling. It may
// still name a file: check_candidate tests for a directory.
Result<fs::path> validate_data_path(std::string_view path) {
    if (is_blank(path))
        return fail("Path cannot be empty");
    if (path.size() > MAX_DATA_PATH_LENGTH)
        return fail("Path is too long (max " + std::to_string(MAX_DATA_PATH_LENGTH) + " characters)");
    // The C calls below stop at a null byte, so "/home/a" followed by a null and "b" would be
    // checked as "/home/a", a different path from the one given.
    if (path.find('\0') != std::string_view::npos)
        return fail("Path contains invalid characters (null bytes)");
    const std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        return fail("Path does not exist");
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf))
        return fail("Failed to resolve path: " + os_error_text(errno));
    const fs::path canonical(buf);
    // Tested after resolving, so a link in the home folder that leads to /etc is refused as well.
    if (auto entry = system_directory_of(device_config::lossy_text(canonical)))
        return fail("Cannot use system directory: " + *entry);
    return canonical;
}

// Returns the matching list entry, not the path itself: "/etc/app" gives "/etc", and
// "c:\windows\temp" gives "C:\Windows". Expects a resolved path, since links and ".." are not
// interpreted here.
std::optional<std::string> system_directory_of(std::string_view canonical) {
    for (auto entry : SYSTEM_DIRS)
        if (under_entry(canonical, entry, '/'))
            return std::string(entry);
    const std::string low = ascii::lower(canonical);
    for (auto entry : DRIVE_DIRS)
        if (under_entry(low, ascii::lower(entry), '\\'))
            return std::string(entry);
    return std::nullopt;
}

// Writes a few bytes for real, because permission bits alone do not reveal a read-only mount or a
// full disk.
bool can_write_to(const fs::path& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    // Something planted at the check's name (a link, say) refuses the candidate, as it always has.
    struct stat planted;
    // A regular file of this name is tolerated, since an interrupted named probe may have left
    // one.
    if (::fstatat(dfd, WRITE_TEST_FILE, &planted, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(planted.st_mode)) {
        ::close(dfd);
        return false;
    }
    // An unnamed file first: a process killed in the middle of the check leaves nothing behind in
    // the user's folder. Only file systems without unnamed files get the named probe.
    int fd = ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Just these errors mean that unnamed files are unsupported. Others, such as EACCES or EROFS,
    // are the answer itself, and no named probe follows.
    const bool named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    // Never through a link planted at the name: O_NOFOLLOW refuses it.
    if (named)
        fd = ::openat(dfd, WRITE_TEST_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = false;
    if (fd >= 0) {
        ok = ::write(fd, "test", 4) == 4;
        // close stands first so that it runs even after a failed write. Its result counts because
        // some file systems report write errors only then.
        ok = (::close(fd) == 0) && ok;
        if (named)
            ::unlinkat(dfd, WRITE_TEST_FILE, 0);
    }
    ::close(dfd);
    return ok;
}

// Starts with a fresh visited set for each call. A path that is missing or not a directory gives
// 0.
std::uint64_t dir_size(const fs::path& dir) {
    Visited seen;
    return size_walk(dir, seen);
}

namespace {
// Uses steps of 1024 and ignores decimals for plain bytes. With one decimal, 1536 gives "1.5 KB".
// The unit is picked before rounding, so 1048575 gives "1024.0 KB", not "1.0 MB".
std::string size_text(std::uint64_t bytes, int decimals) {
    char buf[64];
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    const char* unit = "GB";
    double scaled = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (bytes < 1024ull * 1024) {
        unit = "KB";
        scaled = static_cast<double>(bytes) / 1024.0;
    } else if (bytes < 1024ull * 1024 * 1024) {
        unit = "MB";
        scaled = static_cast<double>(bytes) / (1024.0 * 1024.0);
    }
    std::snprintf(buf, sizeof buf, "%.*f %s", decimals, scaled, unit);
    return buf;
}
} // namespace

std::string format_size(std::uint64_t bytes) {
    return size_text(bytes, 1);
}

std::pair<std::string, std::string> format_sizes_apart(std::uint64_t a, std::uint64_t b) {
    for (int decimals = 1; decimals <= 3; ++decimals) {
        auto pair = std::make_pair(size_text(a, decimals), size_text(b, decimals));
        if (pair.first != pair.second || a == b)
            return pair;
    }
    return {std::to_string(a) + " bytes", std::to_string(b) + " bytes"};
}

// Compares the whole of both folders, so extra entries in b fail here, unlike at the top level of
// trees_match.
bool directories_match(const fs::path& a, const fs::path& b) {
    Visited seen_a, seen_b;
    return match_dirs(a, b, seen_a, seen_b);
}

// Passes no extra flags, so a link is followed and its target is hashed.
Result<std::string> sha256_file_hex(const fs::path& file) {
    return hash_at(file, 0);
}

namespace {

// A refused candidate is still a successful Result, with valid left unset and the reason in error.
// The Result itself fails only when the current data folder cannot be determined. canonical_out is
// written only for a valid candidate.
Result<DataLocationValidation> check_candidate(std::string_view path, fs::path* canonical_out) {
    DataLocationValidation v;
    auto canonical = validate_data_path(path);
    if (!canonical) {
        v.error = canonical.error();
        return v;
    }
    struct stat st;
    if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        v.error = "Path is not a directory";
        return v;
    }
    if (!can_write_to(*canonical)) {
        v.error = "Cannot write to this location. Check folder permissions.";
        return v;
    }
    auto current = device_config::effective_data_dir();
    if (!current)
        return fail(current.error());
    const std::uint64_t size = dir_size(*current);
    // Saturates instead of wrapping: a wrapped sum would be a small number, and nearly any disk
    // would seem large enough.
    const std::uint64_t required = size > UINT64_MAX - SPACE_MARGIN ? UINT64_MAX : size + SPACE_MARGIN;
    v.required_space = required;
    struct statvfs fsst;
    // Not knowing the free space does not refuse the folder. It is accepted with available_space
    // left unset, and only the log tells why.
    if (::statvfs(canonical->c_str(), &fsst) != 0) {
        log::warn(TARGET,
                  "Failed to get available space for " + canonical->string() + ": " + os_error_text(errno));
        v.valid = true;
        if (canonical_out)
            *canonical_out = *canonical;
        return v;
    }
    // f_bavail counts in f_frsize units; f_bsize stands in when that is 0. With 4096-byte units,
    // 1000000 free blocks give 4096000000 bytes.
    const unsigned long long unit = fsst.f_frsize ? fsst.f_frsize : fsst.f_bsize;
    unsigned long long available = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(fsst.f_bavail), unit, &available))
        available = UINT64_MAX;
    v.available_space = available;
    // Exactly the required amount is enough.
    if (available < required) {
        const auto [need, have] = format_sizes_apart(required, available);
        v.error = "Not enough space. Need " + need + " but only " + have + " available.";
        return v;
    }
    v.valid = true;
    if (canonical_out)
        *canonical_out = *canonical;
    return v;
}

} // namespace

Result<DataLocationValidation> check_data_location(std::string_view path) {
    return check_candidate(path, nullptr);
}

namespace detail {
// For callers that go on to use the folder: canonical receives the very path that was checked and
// keeps its old value unless the result is valid.
Result<DataLocationValidation> check_candidate_canonical(std::string_view path, fs::path& canonical) {
    return check_candidate(path, &canonical);
}
} // namespace detail

} // namespace tobrel::data_location
