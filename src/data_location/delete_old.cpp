// Deleting the directory that a completed move left behind.
//
// Only a directory that a completed move recorded as replaced can be deleted, only while the
// move's target is the directory in use, and only when it holds nothing new or changed since
// the verified copy (entries already gone are fine, so a deletion that was cut off resumes).
// Only the recorded entries are removed, links themselves and never what they point to.
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/time_text.h"
#include "data_location/data_location.h"
#include "data_location/internal.h"
#include "device_config/device_config.h"
#include "storage/store.h"
#include "json/json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace tobrel::data_location {
namespace fs = std::filesystem;
using namespace detail;
namespace dc = device_config;

namespace detail {

// Ties the JSON keys to the members for both writing and reading, so a renamed key would no longer
// match records already on disk.
constexpr auto json_record(json::Of<RecordedEntry>) {
    using namespace json::describe;
    return record<RecordedEntry>("struct RecordedEntry",
                                 field("path", &RecordedEntry::path, required, needs_value),
                                 field("kind", &RecordedEntry::kind, required, needs_value),
                                 field("size", &RecordedEntry::size, required, needs_value),
                                 field("mtimeSec", &RecordedEntry::mtime_sec, required, needs_value),
                                 field("mtimeNsec", &RecordedEntry::mtime_nsec, required, needs_value));
}

// One completed move, seen from the directory it left. delete_old_data needs path to equal the
// directory it is asked to delete and successor to equal the directory in use, both compared as
// canonical paths.
struct ReplacedDir {
    std::string path;      // canonical
    std::string successor; // canonical target of the move
    std::string moved_at;
    // Parents before children, as record_entries gives them; delete_old_data walks the list
    // backwards and relies on that order.
    std::vector<RecordedEntry> entries;
};
constexpr auto json_record(json::Of<ReplacedDir>) {
    using namespace json::describe;
    return record<ReplacedDir>("struct ReplacedDir", field("path", &ReplacedDir::path, required, needs_value),
                               field("successor", &ReplacedDir::successor, required, needs_value),
                               field("movedAt", &ReplacedDir::moved_at, required, needs_value),
                               field("entries", &ReplacedDir::entries, required, needs_value));
}

struct ReplacedFile {
    std::vector<ReplacedDir> replaced;
};
constexpr auto json_record(json::Of<ReplacedFile>) {
    using namespace json::describe;
    return record<ReplacedFile>("struct ReplacedData",
                                field("replaced", &ReplacedFile::replaced, required, needs_value));
}

} // namespace detail

namespace {

std::mutex REPLACED_MUTEX; // one read-change-write of the record at a time

Result<fs::path> replaced_file() {
    auto app = dc::app_data_dir();
    if (!app)
        return fail(app.error());
    return *app / REPLACED_DATA_FILE;
}

// A file that cannot be opened gives an empty record silently, one that cannot be read or parsed
// gives it with a warning. Either way delete_old_data finds no entry and refuses.
ReplacedFile load_replaced(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link
    // in the record's place reads as no record.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    const int err = read_to_end(fd, text);
    ::close(fd);
    auto parsed =
        err == 0 ? json::from_text<ReplacedFile>(text) : Result<ReplacedFile>(fail(os_error_text(err)));
    if (!parsed) {
        log::warn(TARGET, "Ignoring an unreadable record of replaced data directories: " + parsed.error());
        return {};
    }
    return std::move(*parsed);
}

Result<void> save_replaced(const fs::path& file, const ReplacedFile& rec) {
    // An empty list is stored as no file at all, and ENOENT is success because the file is then
    // already gone.
    if (rec.replaced.empty()) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return fail(os_error_text(errno));
        return {};
    }
    auto text = json::to_text(rec);
    if (!text)
        return fail(text.error());
    if (auto w = atomic_write(file, *text); !w)
        return fail(w.error());
    return {};
}

// Directories match by kind alone: removing a child changes a directory's modification time, and a
// deletion that was cut off must still be able to resume. Other kinds must agree in size and in
// modification time to the nanosecond; contents are not read.
bool same_entry(const RecordedEntry& rec, const struct stat& st) {
    const char* kind = S_ISLNK(st.st_mode)   ? "link"
                       : S_ISREG(st.st_mode) ? "file"
                       : S_ISDIR(st.st_mode) ? "dir"
                                             : "other";
    if (rec.kind != kind)
        return false;
    if (rec.kind == "dir")
        return true;
    return rec.size == static_cast<std::uint64_t>(st.st_size) && rec.mtime_sec == st.st_mtim.tv_sec &&
           rec.mtime_nsec == st.st_mtim.tv_nsec;
}

// The first entry under dir (not following links) that the record does not hold as it is now.
std::optional<std::string> first_unrecorded(const fs::path& dir, const std::string& rel,
                                            const std::map<std::string, const RecordedEntry*>& recorded,
                                            bool top_is_app_dir) {
    const fs::path here = rel.empty() ? dir : dir / rel;
    DIR* d = ::opendir(here.c_str());
    if (!d)
        return rel.empty() ? std::nullopt : std::optional<std::string>(rel);
    // The names are collected and the handle closed before the recursion, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        // Exempt at the top level only: the write test's own file and, in the application data
        // directory, the device's entries, which a move does not copy and so does not record.
        if (rel.empty() && (n == WRITE_TEST_FILE || (top_is_app_dir && is_device_entry(n))))
            continue;
        // Built like RecordedEntry::path, relative and "/"-separated; in another form the lookup
        // below would miss.
        const std::string child = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // Gone since the listing, so there is nothing left to object to.
        if (::lstat((dir / child).c_str(), &st) != 0)
            continue;
        auto it = recorded.find(child);
        if (it == recorded.end() || !same_entry(*it->second, st))
            return child;
        if (S_ISDIR(st.st_mode))
            if (auto inner = first_unrecorded(dir, child, recorded, top_is_app_dir))
                return inner;
    }
    return std::nullopt;
}

} // namespace

Result<void> detail::record_replaced(const fs::path& replaced, const fs::path& successor,
                                     const std::vector<RecordedEntry>& entries) {
    auto file = replaced_file();
    if (!file)
        return fail(file.error());
    std::lock_guard lock(REPLACED_MUTEX);
    ReplacedFile rec = load_replaced(*file);
    const std::string path = canonical_or_same(replaced).native();
    // One entry per path: a directory left behind a second time gets the new move's entries, and
    // the search in delete_old_data cannot meet the outdated ones first.
    std::erase_if(rec.replaced, [&](const ReplacedDir& r) { return r.path == path; });
    rec.replaced.push_back({path, canonical_or_same(successor).native(), now_rfc3339(), entries});
    return save_replaced(*file, rec);
}

// Works from the path to the record to the contents, and removes nothing until first_unrecorded
// has gone through the tree. The result is the size measured just before the removal.
Result<std::uint64_t> delete_old_data(const std::string& old_path) {
    auto canonical = validate_data_path(old_path);
    if (!canonical)
        return fail(canonical.error());
    auto in_use_dir = dc::effective_data_dir();
    if (!in_use_dir)
        return fail(in_use_dir.error());
    const fs::path in_use = canonical_or_same(*in_use_dir);
    if (*canonical == in_use)
        return fail("Cannot delete the current data location");
    // Equality is settled above, so this is about nesting: with /a/data in use, both /a and
    // /a/data/x are refused.
    if (same_or_inside(*canonical, in_use) || same_or_inside(in_use, *canonical))
        return fail("Cannot delete a folder that holds or lies inside the current data location");
    struct stat st;
    if (::stat(canonical->c_str(), &st) != 0)
        return fail("Old data path does not exist");

    auto file = replaced_file();
    if (!file)
        return fail(file.error());
    // Held until the return, across the deletion itself. A record_replaced running meanwhile
    // waits, and its new entry is not overwritten by the list loaded here.
    std::lock_guard lock(REPLACED_MUTEX);
    ReplacedFile rec = load_replaced(*file);
    auto it = std::find_if(rec.replaced.begin(), rec.replaced.end(),
                           [&](const ReplacedDir& r) { return r.path == canonical->native(); });
    if (it == rec.replaced.end())
        return fail("Only a data folder that a completed move left behind can be deleted");
    // After moves from A to B and from B to C, the record of A names B while C is in use, so A is
    // refused.
    if (fs::path(it->successor) != in_use)
        return fail("Cannot delete this folder: its data was moved to " + it->successor +
                    ", which is no longer the data location in use");

    auto app = dc::app_data_dir();
    if (!app)
        return fail(app.error());
    // The application data directory can itself be the folder left behind. Its device entries are
    // then skipped by the check, and the directory is kept at the end.
    const bool is_app_dir = *canonical == canonical_or_same(*app);
    // The map points into it->entries, so rec.replaced must not change while it is in use.
    std::map<std::string, const RecordedEntry*> recorded;
    for (const auto& e : it->entries)
        recorded.emplace(e.path, &e);
    if (auto extra = first_unrecorded(*canonical, "", recorded, is_app_dir))
        return fail("The folder holds " + debug_quoted(*extra) +
                    ", which is new or changed since its data was moved; nothing was deleted");

    const std::uint64_t size = dir_size(*canonical);
    // Children before their parents; a directory goes only once it is empty.
    for (auto e = it->entries.rbegin(); e != it->entries.rend(); ++e) {
        const fs::path p = *canonical / e->path;
        struct stat now;
        // Already gone, for example through an earlier deletion that was cut off.
        if (::lstat(p.c_str(), &now) != 0)
            continue;
        // The kind is looked at again right before each removal: a recorded directory that is now
        // something else, or a recorded file that is now a directory, is left in place.
        if (e->kind == "dir") {
            if (!S_ISDIR(now.st_mode))
                continue;
            // ENOTEMPTY or EEXIST means something appeared in the directory after the check; it
            // stays with its new contents, and that is no failure.
            if (::rmdir(p.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
                return fail("Failed to delete old data: " + os_error_text(errno));
        } else {
            if (S_ISDIR(now.st_mode))
                continue;
            if (::unlink(p.c_str()) != 0 && errno != ENOENT)
                return fail("Failed to delete old data: " + os_error_text(errno));
        }
    }
    if (!is_app_dir)
        ::rmdir(canonical->c_str()); // only when empty: anything else stays

    // Reached only when no removal failed. An early return above keeps the record, so a repeated
    // call can go on where this one stopped; a failed save is only logged, since the data is
    // already gone.
    rec.replaced.erase(it);
    if (auto r = save_replaced(*file, rec); !r)
        log::warn(TARGET, "Could not update the record of replaced data directories: " + r.error());
    // Called for both spellings, since old_path may differ from its canonical form, for instance
    // by running through a link.
    storage::forget_data_folder(*canonical);
    storage::forget_data_folder(fs::path(old_path));
    log::info(TARGET, "Deleted old data at " + debug_quoted(canonical->native()) + ", freed " +
                          std::to_string(size) + " bytes");
    return size;
}

} // namespace tobrel::data_location
