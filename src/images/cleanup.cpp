// The orphan-image cleanup. It leans towards keeping: any doubt about which images are in use
// stops the run before a single file moves.
#include "images/cleanup.h"
#include "core/ascii.h"
#include "core/fd_read.h"
#include "core/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/atomic_write.h"
#include "core/log.h"
#include "images/names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "storage/read_capped.h"
#include "json/value.h"

namespace tobrel::images {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::images";
namespace fs = std::filesystem;

// One run at a time; nothing else takes it.
std::mutex IMAGE_CLEANUP_LOCK;

// Guards PROBE_HOOK, which set_cleanup_probe_hook writes and run_probe_hook reads, possibly on
// different threads.
std::mutex HOOK_MUTEX;
std::function<void()> PROBE_HOOK;

// Copies the hook under the lock and calls the copy after releasing it. A hook may therefore call
// set_cleanup_probe_hook itself without deadlocking on HOOK_MUTEX, and replacing the hook while it
// runs does not destroy the function being executed.
void run_probe_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(HOOK_MUTEX);
        hook = PROBE_HOOK;
    }
    if (hook)
        hook();
}

// Makes a file name fit for a log line. Valid UTF-8 passes unchanged; otherwise each byte of 0x80
// or above becomes its own U+FFFD, so a two-byte letter inside a broken name turns into two marks.
// The result can differ from the name on disk, so it must not be used to open the file.
std::string lossy(std::string_view s) {
    if (utf8::is_valid(s))
        return std::string(s);
    std::string out;
    for (char c : s)
        out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return out;
}

// Whole-file read that never follows a link at the file's name; a folder fails with the
// system's "Is a directory".
Result<std::string> read_whole_text(const fs::path& p) {
    // O_NONBLOCK keeps the open from hanging when a FIFO with no writer sits at this name.
    // O_NOFOLLOW covers the last component only, and a link there shows up as ELOOP, which gets
    // its own message below.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return fail(errno == ELOOP ? std::string("it is a symbolic link, which is not followed")
                                   : os_error_text(errno));
    std::string text;
    const int err = read_to_end(fd, text);
    ::close(fd);
    if (err != 0)
        return fail(os_error_text(err));
    // Text that is not UTF-8 counts as a failed read, so for boards.json it aborts the run and for
    // a set-aside board file it only skips that file.
    if (!utf8::is_valid(text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

// Counts in units of 1048576 bytes: 1572864 with one decimal gives "1.5".
std::string megabytes(std::uint64_t bytes, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(bytes) / 1048576.0);
    return buf;
}

// Returns the raw name bytes in whatever order the system lists them, so callers sort where order
// matters. `listed` tells a folder that could not be opened from an empty one, since both give an
// empty vector.
std::vector<std::string> list_names(const fs::path& dir, bool& listed) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    listed = d != nullptr;
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

// Names a board's image may also be stored under: the WebP file a background conversion
// replaced a .png/.jpg with, and the image's thumbnail.
void add_derived_names(ImageRefs& refs) {
    // New names are gathered here and inserted after the loop, so the set is not changed while it
    // is being walked.
    std::vector<std::string> extra;
    for (const std::string& ref : refs) {
        // References with a folder part are passed over because add_image_ref has also stored
        // their last component, and that bare name gets its derived names on its own turn.
        if (ref.find('/') != std::string::npos || !has_image_extension(ref))
            continue;
        if (auto twin = webp_twin_name(ref))
            extra.push_back(*twin);
        // The id ends at the first dot, so both "a.png" and "a.b.png" lead to "a_thumb.webp". A
        // name such as ".a.png" passes the extension test but has an empty id, hence the check
        // below.
        std::string id = ref.substr(0, ref.find('.'));
        if (!id.empty())
            extra.push_back(id + "_thumb.webp");
    }
    refs.insert(extra.begin(), extra.end());
}

// Set-aside board files are unreadable by definition; their image names are found as tokens.
void scan_set_aside_files(const fs::path& boards, ImageRefs& refs) {
    bool listed = false;
    std::vector<std::string> names = list_names(boards, listed);
    if (!listed)
        return;
    std::map<std::string, std::vector<std::string>> by_board;
    for (const std::string& raw : names) {
        std::string name = lossy(raw);
        if (!name.starts_with("board-"))
            continue;
        // The search starts after "board-", which is 6 bytes long. For "board-b1.json.corrupt-7"
        // the mark is at 8 and the id is "b1"; a mark at 6 means an empty id, and the file is
        // ignored.
        std::size_t mark = name.find(".json.corrupt-", 6);
        if (mark == std::string::npos || mark == 6)
            continue;
        // lstat looks at the entry itself, so a link counts as not regular and is skipped instead
        // of being scanned through its target.
        struct stat st {};
        if (::lstat((boards / raw).c_str(), &st) != 0) {
            log::warn(LOG_TARGET, "Could not stat " + name +
                                      " while scanning for image references: " + os_error_text(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            log::warn(LOG_TARGET,
                      "Skipping " + name +
                          " while scanning for image references: it is not a regular file (#3285)");
            continue;
        }
        // Grouped by the readable id, but the raw name is kept, because only the raw bytes open
        // the file again.
        by_board[name.substr(6, mark - 6)].push_back(raw);
    }
    for (auto& [id, files] : by_board) {
        // Name order stands in for age: the cap below keeps the tail of the sorted list, so what
        // follows ".corrupt-" has to sort from older to newer.
        std::sort(files.begin(), files.end());
        if (files.size() > MAX_QUARANTINED_FILES_SCANNED_PER_BOARD) {
            log::warn(
                LOG_TARGET,
                "Board " + id + " has " + std::to_string(files.size()) +
                    " quarantined board file(s); scanning the newest " +
                    std::to_string(MAX_QUARANTINED_FILES_SCANNED_PER_BOARD) + " and skipping " +
                    std::to_string(files.size() - MAX_QUARANTINED_FILES_SCANNED_PER_BOARD) +
                    " older one(s). Images referenced ONLY by those are not protected from the cleanup -- "
                    "see MAX_QUARANTINED_FILES_SCANNED_PER_BOARD (#3285)");
        }
        std::size_t first = files.size() > MAX_QUARANTINED_FILES_SCANNED_PER_BOARD
                                ? files.size() - MAX_QUARANTINED_FILES_SCANNED_PER_BOARD
                                : 0;
        // Walks from the last name down to `first`. With two files more than the cap, `first` is 2
        // and indexes 0 and 1 are left out. The test compares before it decrements, so the loop
        // also ends correctly when `first` is 0.
        for (std::size_t k = files.size(); k-- > first;) {
            const fs::path p = boards / files[k];
            std::string reason;
            struct stat st {};
            std::string text;
            // The size is checked before the read so that an oversized file is not loaded into
            // memory. A failure here skips only this file, unlike a failure on a current board,
            // which aborts the run.
            if (::stat(p.c_str(), &st) != 0) {
                reason = "Failed to read quarantined board file: " + os_error_text(errno);
            } else if (static_cast<std::uint64_t>(st.st_size) > storage::MAX_DATA_FILE_BYTES) {
                reason = "quarantined board file is " + megabytes(static_cast<std::uint64_t>(st.st_size), 1) +
                         " MB, above the 128 MB this app will load. The most likely cause is corruption.";
            } else if (auto r = read_whole_text(p); !r) {
                reason = "Failed to read quarantined board file: " + r.error();
            } else {
                text = std::move(*r);
            }
            if (!reason.empty()) {
                log::warn(LOG_TARGET, "Could not scan the quarantined board file " + lossy(files[k]) +
                                          " for image references, so images only it refers to may be "
                                          "quarantined by the cleanup (#3285): " +
                                          reason);
                continue;
            }
            // These characters make up a token, and anything else, such as a quote or a backslash,
            // ends it. A path written with an escaped slash, images\/a.png, splits into "images"
            // and "/a.png", and add_image_ref still records "a.png" from the second part.
            auto token_char = [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '/' || c == '_';
            };
            for (std::size_t i = 0; i < text.size();) {
                if (!token_char(text[i])) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < text.size() && token_char(text[j]))
                    ++j;
                std::string_view token(text.data() + i, j - i);
                if (has_image_extension(token))
                    add_image_ref(refs, token);
                i = j;
            }
        }
    }
}

// The id is validated before it becomes part of a file name, since it may come straight from
// boards.json. Any failure is passed up and ends the run: an unread board could refer to images
// that would then look orphaned.
Result<void> collect_board(const fs::path& boards, const std::string& id, ImageRefs& refs) {
    if (auto v = security::validate_id(id, "board"); !v)
        return fail("Cleanup aborted: failed to read board " + id + ": " + v.error());
    auto bytes = storage::read_board_bytes(boards / ("board-" + id + ".json"));
    if (!bytes)
        return fail("Cleanup aborted: failed to read board " + id + ": " + bytes.error().message);
    return collect_image_refs(id, *bytes, refs);
}

// Compares the account signed in now with the one the data area was resolved for at the start of
// the run.
bool user_changed(const storage::DataArea& area) {
    return storage::current_user_id() != area.user_id;
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

std::string folder_error(int err, std::string_view name) {
    if (err == ELOOP)
        return "the " + std::string(name) +
               " folder of the data area is a symbolic link, which is not followed";
    return os_error_text(err);
}

const std::string USER_CHANGED = "Cleanup aborted: the signed-in account changed while the cleanup ran";

} // namespace

void add_derived_image_names(ImageRefs& refs) {
    add_derived_names(refs);
}

void set_cleanup_probe_hook(std::function<void()> hook) {
    std::lock_guard lock(HOOK_MUTEX);
    PROBE_HOOK = std::move(hook);
}

// Stores the reference as written and also its last component: "images/a.png" adds "images/a.png"
// and "a.png". The cleanup looks up bare names from the images folder, so the second form is the
// one that protects a file. A reference ending in a slash adds only itself.
void add_image_ref(ImageRefs& refs, std::string_view ref) {
    if (ref.empty())
        return;
    refs.emplace(ref);
    std::size_t slash = ref.rfind('/');
    if (slash != std::string_view::npos && slash + 1 < ref.size())
        refs.emplace(ref.substr(slash + 1));
}

// Adds the image references of one board's JSON to `refs`. Text that does not parse or has no
// elements array is an error, not an empty board, because treating it as empty would leave its
// images unprotected. Single elements that are not objects or carry no type are passed over.
Result<void> collect_image_refs(std::string_view board_id, std::string_view bytes, ImageRefs& refs) {
    auto doc = json::parse(bytes);
    if (!doc)
        return fail("Cleanup aborted: failed to parse board " + std::string(board_id) + ": " + doc.error());
    const json::Value* elements = doc->find("elements");
    if (!elements || !elements->is_array())
        return fail("Cleanup aborted: board " + std::string(board_id) + " has no elements array");
    // Gives null both for a missing key and for a value that is not a string. The pointer leads
    // into `doc` and is valid only while that lives.
    auto text_of = [](const json::Value& obj, std::string_view key) -> const std::string* {
        const json::Value* v = obj.find(key);
        return v && v->is_string() ? &v->as_string() : nullptr;
    };
    for (const json::Value& e : elements->as_array()) {
        if (!e.is_object())
            continue;
        const std::string* type = text_of(e, "type");
        if (!type)
            continue;
        if (*type == "image") {
            // originalSrc names the uncropped file of a cropped image: a further reference.
            for (std::string_view key : {"src", "thumbnailSrc", "originalSrc"})
                if (const std::string* s = text_of(e, key))
                    add_image_ref(refs, *s);
        } else if (*type == "link") {
            if (const std::string* s = text_of(e, "previewImageSrc"))
                add_image_ref(refs, *s);
        }
    }
    return {};
}

// Looks only at what follows the last dot, ignoring ASCII case: "a.PNG" passes, while ".png" and
// "a." do not, as they lack a name or an extension.
bool has_image_extension(std::string_view text) {
    std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size())
        return false;
    const std::string ext = ascii::lower(text.substr(dot + 1));
    for (std::string_view e : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"})
        if (ext == e)
            return true;
    return false;
}

// Runs in three stages: gather every name in use, move unreferenced images to quarantine, then
// delete quarantined files past their retention. Errors while gathering return before the first
// move. `gc_start` is in seconds since the epoch.
Result<CleanupResult> cleanup_orphan_images(std::uint64_t gc_start) {
    std::lock_guard run(IMAGE_CLEANUP_LOCK);

    // One data area for the whole run: boards/, images/ and quarantine/ all come from it.
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    auto boards = area->boards_dir();
    if (!boards)
        return fail(boards.error());
    storage::remove_leftover_temp_files(*area);

    ImageRefs refs;
    // lstat also succeeds on a dangling link, so a boards.json that is a link does not pass for a
    // missing list; read_whole_text then refuses it and the run aborts.
    struct stat list_st {};
    if (::lstat(area->boards_json().c_str(), &list_st) != 0)
        return CleanupResult{}; // without a board list no image is known to be unreferenced
    auto list_text = read_whole_text(area->boards_json());
    if (!list_text)
        return fail("Cleanup aborted: failed to read boards.json: " + list_text.error());
    auto list = storage::parse_board_list(*list_text);
    if (!list)
        return fail("Cleanup aborted: failed to parse boards.json: " + list.error());
    std::unordered_set<std::string> listed;
    for (const model::Board& b : list->boards) {
        listed.insert(b.id);
        if (auto r = collect_board(*boards, b.id, refs); !r)
            return fail(r.error());
    }
    // Board files the list lost (a list write that failed after its board file was written)
    // still show their images.
    bool boards_listed = false;
    std::vector<std::string> board_files = list_names(*boards, boards_listed);
    std::sort(board_files.begin(), board_files.end());
    for (const std::string& name : board_files) {
        // The prefix and ".json" take 11 bytes together, so a name needs at least 12 to hold an
        // id: "board-a.json" gives "a". Set-aside files do not end in ".json" straight after the
        // id and are left to scan_set_aside_files.
        if (!name.starts_with("board-") || !name.ends_with(".json") || name.size() <= 11)
            continue;
        std::string id = name.substr(6, name.size() - 11);
        if (listed.count(id))
            continue;
        // A bad id is skipped only here, where it comes from a stray file name. The same id inside
        // boards.json fails in collect_board and stops the run.
        if (!security::validate_id(id, "board")) {
            // Not a board file of this store (its name holds no board id): it names no images
            // the store knows of, and must not stop every later run.
            log::warn(LOG_TARGET, "Skipping " + lossy(name) +
                                      " while collecting image references: its name holds no valid board id");
            continue;
        }
        if (auto r = collect_board(*boards, id, refs); !r)
            return fail(r.error());
    }
    scan_set_aside_files(*boards, refs);
    // Has to come after all the collecting, as it derives names only from references already in
    // the set.
    add_derived_names(refs);

    // Both folders are opened without following a link at their names and every later step is
    // relative to those descriptors, so a folder swapped for a link during the run changes
    // nothing outside the data area.
    auto images = images_dir_in(area->root);
    if (!images)
        return fail(images.error());
    auto quarantine =
        storage::area_folder(area->root, "quarantine", "Failed to create quarantine directory: ");
    if (!quarantine)
        return fail(quarantine.error());
    const Fd images_fd(::open(images->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (images_fd.fd < 0)
        return fail("Failed to read images directory: " + folder_error(errno, "images"));
    const Fd quarantine_fd(::open(quarantine->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (quarantine_fd.fd < 0)
        return fail("Failed to create quarantine directory: " + folder_error(errno, "quarantine"));

    // Runs after the folders are open and before the account check, so an account change made by
    // the hook is noticed before any file moves.
    run_probe_hook();
    if (user_changed(*area))
        return fail(USER_CHANGED);

    // A start time ahead of the clock would remove the grace period for files written just now.
    const auto now_sec = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    gc_start = std::min(gc_start, now_sec);
    // Files modified at or after the threshold stay. If gc_start is CLEANUP_GRACE_SECONDS + 100,
    // the threshold is 100: a file from second 100 stays and one from second 99 may move. A start
    // smaller than the grace period gives 0 instead of a negative number.
    const std::int64_t threshold = gc_start < static_cast<std::uint64_t>(CLEANUP_GRACE_SECONDS)
                                       ? 0
                                       : static_cast<std::int64_t>(gc_start) - CLEANUP_GRACE_SECONDS;
    CleanupResult result;
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate and
    // images_fd stays usable for the calls relative to it.
    DIR* dir = ::fdopendir(::dup(images_fd.fd));
    if (!dir)
        return fail("Failed to read images directory: " + os_error_text(errno));
    std::size_t counted = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0 && counted < CLEANUP_MAX_ENTRIES) {
                ++counted;
                log::warn(LOG_TARGET, "Failed to read directory entry: " + os_error_text(errno));
            }
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // The cap counts every entry looked at, including those kept or skipped, not just the
        // moved ones. A folder holding exactly the limit finishes without this warning.
        if (counted == CLEANUP_MAX_ENTRIES) {
            log::warn(LOG_TARGET,
                      "Cleanup iteration limit reached at " + std::to_string(CLEANUP_MAX_ENTRIES) + " files");
            break;
        }
        ++counted;
        // A link is never a stored image: it is neither followed nor moved.
        struct stat st {};
        if (::fstatat(images_fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            !utf8::is_valid(name))
            continue;
        if (refs.count(name) || !validate_image_path(name))
            continue;
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec >= threshold) {
            log::debug(LOG_TARGET, "Skipping recently modified file: " + name);
            continue;
        }
        // Asked again before each move, as the account can change during a long loop. Files moved
        // earlier in the run stay in quarantine when this aborts.
        if (user_changed(*area)) {
            ::closedir(dir);
            return fail(USER_CHANGED);
        }
        if (::renameat(images_fd.fd, name.c_str(), quarantine_fd.fd, name.c_str()) != 0) {
            log::warn(LOG_TARGET, "Failed to quarantine image " + name + ": " + os_error_text(errno));
            continue;
        }
        // The quarantine period counts from the move, so a file judged wrongly stays recoverable
        // for all of it whatever its age.
        if (::utimensat(quarantine_fd.fd, name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
            // Saved first, because the rename that puts the file back may overwrite errno. Without
            // a fresh timestamp the file would keep its old age and could be purged by the loop
            // below in this same run.
            int err = errno;
            ::renameat(quarantine_fd.fd, name.c_str(), images_fd.fd, name.c_str());
            log::warn(LOG_TARGET, "Failed to quarantine image " + name + ": " + os_error_text(err));
            continue;
        }
        result.quarantined_files.push_back(name);
        // Adds up what left the images folder; files purged from quarantine below are counted in
        // expired_deleted but add nothing here.
        result.bytes_freed += size;
    }
    ::closedir(dir);
    result.quarantined_count = result.quarantined_files.size();

    const auto cutoff = std::chrono::system_clock::now() - std::chrono::seconds(QUARANTINE_RETENTION_SECONDS);
    const auto cutoff_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();
    if (DIR* q = ::fdopendir(::dup(quarantine_fd.fd))) {
        while (dirent* e = ::readdir(q)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::fstatat(quarantine_fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Joined into whole nanoseconds to compare with cutoff_ns: 5 s and 3 ns become
            // 5000000003.
            const long long mtime_ns =
                static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
            // Without AT_REMOVEDIR, unlinkat does not remove a folder, so one found in quarantine
            // stays and is not counted. A file that cannot be deleted is tried again on the next
            // run.
            if (mtime_ns < cutoff_ns && ::unlinkat(quarantine_fd.fd, name.c_str(), 0) == 0)
                ++result.expired_deleted;
        }
        ::closedir(q);
    }

    if (result.quarantined_count > 0)
        log::info(LOG_TARGET, "Image cleanup complete: quarantined " +
                                  std::to_string(result.quarantined_count) + " files (" +
                                  megabytes(result.bytes_freed, 2) + " MB), purged " +
                                  std::to_string(result.expired_deleted) + " expired from quarantine");
    else
        log::info(LOG_TARGET, "Image cleanup complete: no orphan images found");
    return result;
}

} // namespace tobrel::images
