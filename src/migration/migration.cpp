/*
 * Brings every board list found on disk up to the current data version. run_data_migration
 * collects the lists and handles each on its own, so one failure does not hold up the rest. For
 * each list, migrate_locked takes the locks, reads and parses the file, writes a backup of the
 * bytes it read, applies the steps in memory and replaces the file. Steps are chosen by the
 * document's "version" text, and each one moves it to the next version. Backups carry a UTC time
 * in their names, which is also what pruning uses to find the oldest.
 */
#include "migration/migration.h"

#include "board_order/board_order.h"
#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "core/time_text.h"
#include "device_config/device_config.h"
#include "storage/data_area.h"
#include "storage/store.h"
#include "storage/todo_migration.h"
#include "user_data/user_data.h"
#include "json/text_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <tuple>

namespace tobrel::migration {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TASK_TARGET = "app_lib";
constexpr std::string_view TARGET = "app_lib::migration";

// stat follows symbolic links and accepts any file type. False means the path could not be
// examined, which covers a missing file but also a folder that may not be searched.
bool can_examine(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The whole file, without the board store's size cap: an old list is never refused for its size.
Result<std::string> read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    std::string out;
    // The error code is kept in err rather than read from errno later, since close() may change
    // errno.
    const int err = read_to_end(fd, out);
    ::close(fd);
    if (err != 0)
        return fail(os_error_text(err));
    return out;
}

std::string backup_stamp() {
    const UtcDateTime t = utc_from_unix(std::int64_t(std::time(nullptr)), 0);
    char buf[32];
    // Fixed-width fields, largest unit first, make name order equal time order. 3661 seconds into
    // the day gives 010101.
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u_%02u%02u%02u", static_cast<long long>(t.year), t.month,
                  t.day, t.seconds_of_day / 3600, t.seconds_of_day / 60 % 60, t.seconds_of_day % 60);
    return buf;
}

// A missing version, or one that is not a string, counts as no match, so such a list goes on to be
// migrated.
bool is_version_text(const json::Value& doc, std::string_view version) {
    const json::Value* v = doc.find("version");
    return v && v->is_string() && v->as_string() == version;
}

json::Value record_value(const MigrationRecord& r) {
    json::Object o;
    o.set("from", json::Value(r.from));
    o.set("to", json::Value(r.to));
    o.set("timestamp", json::Value(r.timestamp));
    o.set("success", json::Value(r.success));
    return json::Value(std::move(o));
}

// What a step does with "migrationHistory" when it holds something other than an array.
enum class History { Replace, AppendOrDrop, AppendOrReplace };

// The part every step shares: the version, the time of the step and its history record.
Result<json::Object*> begin_step(json::Value& doc, const char* from, const char* to, History history) {
    // The version and history are changed before the step's own work, so a step that fails later
    // leaves doc half converted. Callers must then discard doc, as migrate_locked does by
    // returning before the write. On success the pointer refers into doc itself.
    if (!doc.is_object())
        return fail("boards.json is not a valid JSON object");
    json::Object& o = doc.as_object();
    const MigrationRecord record{from, to, now_rfc3339(), true};
    o.set("version", json::Value(std::string(to)));
    o.set("lastMigration", json::Value(record.timestamp));
    json::Value* h = o.find("migrationHistory");
    // A missing history gets a new one-record array whatever the mode. For a history that is not
    // an array, AppendOrDrop matches no branch: the old value stays and the record is not stored.
    if (history == History::Replace || !h) {
        json::Array one;
        one.push_back(record_value(record));
        o.set("migrationHistory", json::Value(std::move(one)));
    } else if (h->is_array()) {
        h->as_array().push_back(record_value(record));
    } else if (history == History::AppendOrReplace) {
        json::Array one;
        one.push_back(record_value(record));
        *h = json::Value(std::move(one));
    }
    return &o;
}

// Null covers both a missing "boards" and one that is not an array; the steps treat either as
// having no boards to convert.
json::Array* boards_of(json::Object& o) {
    json::Value* b = o.find("boards");
    return b && b->is_array() ? &b->as_array() : nullptr;
}

// The pointer refers to the string inside the board, so it must not outlive a change to that
// member.
const std::string* text_member(const json::Value& board, std::string_view key) {
    const json::Value* v = board.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

// Replace discards any history already present, so the list's history begins with this step.
Result<void> step_0_1(json::Value& doc) {
    auto o = begin_step(doc, "0.1.0", "0.2.0", History::Replace);
    if (!o)
        return fail(o.error());
    log::info(TARGET, "Applied migration 0.1.0 -> 0.2.0: Added version field and migration history");
    return {};
}

Result<void> step_0_2(json::Value& doc) {
    // Apart from the shared version and history fields, this step changes nothing in the list.
    auto o = begin_step(doc, "0.2.0", "0.3.0", History::AppendOrDrop);
    if (!o)
        return fail(o.error());
    // The board files' to-do elements are converted by the store when it loads them.
    if (json::Array* boards = boards_of(**o))
        for (const json::Value& b : *boards)
            if (const std::string* id = b.is_object() ? text_member(b, "id") : nullptr)
                log::info(TARGET, "Board " + *id + " will be migrated on load");
    log::info(TARGET, "Applied migration 0.2.0 -> 0.3.0: Updated version for todo element migration");
    return {};
}

Result<void> step_0_3(json::Value& doc) {
    auto o = begin_step(doc, "0.3.0", "0.4.0", History::AppendOrDrop);
    if (!o)
        return fail(o.error());
    if (json::Array* boards = boards_of(**o))
        for (json::Value& b : *boards) {
            // A false from add_sync_fields skips the log line for that board; it does not fail the
            // step.
            if (!b.is_object() || !storage::add_sync_fields(b.as_object()))
                continue;
            if (const std::string* id = text_member(b, "id"))
                log::info(TARGET, "Added sync fields to board " + *id);
        }
    log::info(TARGET, "Applied migration 0.3.0 -> 0.4.0: Added sync fields to boards");
    return {};
}

// Each (owner, folder, template) group gets "a0", "a1", … in list order.
Result<void> step_0_4(json::Value& doc) {
    auto o = begin_step(doc, "0.4.0", "0.5.0", History::AppendOrReplace);
    if (!o)
        return fail(o.error());
    json::Array* boards = boards_of(**o);
    if (!boards)
        return {};
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, bool>;
    // Maps a group to its place in groups, which keeps the groups in order of first appearance.
    // For boards A (user u1), B (no user) and C (user u1), groups becomes {0, 2} and {1}, so A and
    // C get the first and second key, and B gets the first key of its own group.
    std::map<Key, std::size_t> group_of;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < boards->size(); ++i) {
        const json::Value& b = (*boards)[i];
        Key key{std::nullopt, std::nullopt, false};
        if (b.is_object()) {
            // An empty userId or parentId is grouped with a missing one.
            if (const std::string* u = text_member(b, "userId"); u && !u->empty())
                std::get<0>(key) = *u;
            if (const std::string* p = text_member(b, "parentId"); p && !p->empty())
                std::get<1>(key) = *p;
            if (const json::Value* t = b.find("isTemplate"); t && t->is_bool())
                std::get<2>(key) = t->as_bool();
        }
        // groups.size() is the index a new group will have; for a known key try_emplace ignores it
        // and returns the existing entry.
        auto [at, fresh] = group_of.try_emplace(std::move(key), groups.size());
        if (fresh)
            groups.emplace_back();
        groups[at->second].push_back(i);
    }
    std::size_t given = 0;
    for (const auto& members : groups) {
        auto keys = board_order::initial_sort_keys(members.size());
        if (!keys)
            return fail("Failed to generate sort keys for " + std::to_string(members.size()) +
                        " boards: " + keys.error().text());
        for (std::size_t k = 0; k < members.size(); ++k) {
            json::Value& b = (*boards)[members[k]];
            // An entry that is not an object was grouped under the empty key. It uses up a
            // position there, but has nowhere to store a sortKey and is not counted.
            if (!b.is_object())
                continue;
            b.as_object().set("sortKey", json::Value((*keys)[k]));
            ++given;
        }
    }
    log::info(TARGET,
              "Applied migration 0.4.0 -> 0.5.0: gave " + std::to_string(given) + " board(s) a sortKey");
    return {};
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Declared early because create_board_list_backup calls it before its definition.
void prune_backups(const fs::path& dir, const fs::path& new_backup, std::size_t keep);

} // namespace

std::string debug_text(const MigrationRecord& r) {
    return "MigrationRecord { from: \"" + r.from + "\", to: \"" + r.to + "\", timestamp: \"" + r.timestamp +
           "\", success: " + (r.success ? "true" : "false") + " }";
}

// Fails only when the application directory is unknown. The list in the local data directory wins
// over the one in the root, which is a fallback. If the users cannot be listed, their lists are
// left out without an error.
Result<std::vector<fs::path>> find_board_lists() {
    auto app = device_config::app_data_dir();
    if (!app)
        return fail("Failed to get app data directory: " + app.error());
    std::vector<fs::path> lists;
    if (auto local = storage::local_data_dir(); local && can_examine(*local / "boards.json")) {
        lists.push_back(*local / "boards.json");
    } else {
        log::debug(TARGET, "boards.json not found in current data dir, checking root");
        if (can_examine(*app / "boards.json"))
            lists.push_back(*app / "boards.json");
    }
    if (auto users = user_data::list_users())
        for (const std::string& id : *users)
            if (auto area = storage::user_data_dir(id); area && can_examine(*area / "boards.json"))
                lists.push_back(*area / "boards.json");
    return lists;
}

Result<MigrationRecord> migrate_document(json::Value& doc) {
    // A list without a version string is treated as the oldest format, so it passes through all
    // the steps.
    std::string start = "0.1.0";
    if (const json::Value* v = doc.find("version"); v && v->is_string())
        start = v->as_string();
    log::info(TARGET, "Migrating from version " + start + " to " + CURRENT_DATA_VERSION);
    std::string current = start;
    // Each successful step stores a later version, so the loop ends. A version with no step, such
    // as one newer than this program knows, fails instead of being guessed at.
    while (current != CURRENT_DATA_VERSION) {
        Result<void> r = current == "0.1.0"   ? step_0_1(doc)
                         : current == "0.2.0" ? step_0_2(doc)
                         : current == "0.3.0" ? step_0_3(doc)
                         : current == "0.4.0" ? step_0_4(doc)
                                              : Result<void>(fail("Unknown version: " + current));
        if (!r)
            return fail(r.error());
        // begin_step has just stored a string here, so the lookup cannot come back null after a
        // successful step.
        current = doc.find("version")->as_string();
    }
    // This record spans the whole run, from the starting version to the current one. It is
    // returned for reporting; the history in the document holds one record per step.
    return MigrationRecord{start, CURRENT_DATA_VERSION, now_rfc3339(), true};
}

// Takes the content from the caller instead of reading the file again, so the backup matches what
// the caller is about to convert.
Result<fs::path> create_board_list_backup(const fs::path& boards_json, std::string_view bytes) {
    if (!can_examine(boards_json))
        return fail("boards.json does not exist, cannot create backup");
    const fs::path dir = boards_json.parent_path();
    // A bare file name such as "boards.json" has an empty parent path.
    if (dir.empty())
        return fail("Failed to get parent directory");
    const fs::path backup = dir / (std::string(BACKUP_PREFIX) + backup_stamp());
    // Room is made first, so that a run killed between the two steps never leaves more than the
    // limit; then the backup, flushed to disk before the list may be replaced (one of the same
    // second is replaced whole), and the pruning the limit asks for.
    prune_backups(dir, backup, MAX_BOARD_LIST_BACKUPS - 1);
    if (auto w = atomic_write(backup, bytes); !w)
        return fail("Failed to create backup: " + w.error());
    // Pruning reports its failures to the log alone, so an old backup that cannot be deleted does
    // not fail this one.
    prune_board_list_backups(dir, backup);
    log::info(TARGET, "Created backup at: " + backup.string());
    return backup;
}

// Decides which files pruning may delete, so it accepts just the exact shape that backup_stamp
// produces, with a real date and time.
bool is_backup_name(std::string_view name) {
    // The stamp takes 15 characters: eight digits, an underscore and six digits. The number 34 and
    // the length of BACKUP_PREFIX must change together, or the fixed indexes below no longer fit.
    if (name.size() != 34 || !name.starts_with(BACKUP_PREFIX))
        return false;
    const std::string_view s = name.substr(BACKUP_PREFIX.size());
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return std::nullopt;
            // At most four digits are read, so v stays within 9999.
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const auto y = digits(0, 4), mo = digits(4, 2), d = digits(6, 2), h = digits(9, 2), mi = digits(11, 2),
               se = digits(13, 2);
    if (!y || !mo || !d || s[8] != '_' || !h || !mi || !se)
        return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*mo < 1 || *mo > 12 || *d < 1)
        return false;
    // February gains a day in leap years: 20240229 passes and 20230229 is refused.
    const int days = DAYS[*mo - 1] + (*mo == 2 && leap(*y) ? 1 : 0);
    return *d <= days && *h < 24 && *mi < 60 && *se < 60;
}

std::vector<fs::path> list_board_list_backups(const fs::path& dir) {
    std::vector<fs::path> out;
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened looks the same as one without backups, so pruning does
    // nothing there.
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (!is_backup_name(e->d_name))
            continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a backup's name is not listed and
        // is not pruned.
        if (::lstat((dir / e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back(dir / e->d_name);
    }
    ::closedir(d);
    return out;
}

namespace {

// Deletes the oldest backups other than `new_backup` until at most `keep` of them remain.
void prune_backups(const fs::path& dir, const fs::path& new_backup, std::size_t keep) {
    std::vector<fs::path> older = list_board_list_backups(dir);
    // The new backup is taken out before sorting, so it survives even if the clock went back and
    // its stamp is the oldest.
    std::erase(older, new_backup);
    // The paths differ only in the stamp, so sorting them as text puts the oldest first.
    std::sort(older.begin(), older.end());
    if (older.size() <= keep)
        return;
    std::vector<fs::path> deleted;
    // With 7 older backups and keep at 4, i runs from 0 to 2 and the newest 4 stay. A file that
    // cannot be deleted is passed over; no newer one is deleted in its place.
    for (std::size_t i = 0; i + keep < older.size(); ++i) {
        if (::unlink(older[i].c_str()) != 0) {
            log::warn(TARGET,
                      "Failed to prune old backup " + older[i].string() + ": " + os_error_text(errno));
            continue;
        }
        deleted.push_back(older[i]);
    }
    for (const auto& p : deleted)
        log::info(TARGET, "Pruned old backup: " + p.string());
}

} // namespace

void prune_board_list_backups(const fs::path& dir, const fs::path& new_backup) {
    const auto all = list_board_list_backups(dir);
    // If the new backup is on disk it takes one of the allowed places, leaving one fewer for the
    // older ones. If it is not listed, the older ones may fill the whole limit.
    const bool listed = std::find(all.begin(), all.end(), new_backup) != all.end();
    prune_backups(dir, new_backup, listed ? MAX_BOARD_LIST_BACKUPS - 1 : MAX_BOARD_LIST_BACKUPS);
}

namespace {

// What one list's turn at start-up came to.
enum class Outcome { UpToDate, Migrated, Unchecked, Failed };

// Checks, backs up, migrates and replaces one list under its area's list lock, from the one read
// of its bytes to the write: the backup holds exactly what was replaced, and no edit of the store
// falls between.
Outcome migrate_locked(const fs::path& boards_json, Result<MigrationRecord>& result) {
    // A data move waits for this, and this waits for a running move.
    const auto gate = storage::hold_data_areas();
    // Taken after the data-area gate. Both are locals, so they are held until the function
    // returns, whichever outcome it gives.
    auto lock = storage::lock_board_list(boards_json.parent_path());
    auto bytes = read_whole(boards_json);
    if (!bytes) {
        // The list was there when find_board_lists looked but may have gone since; then there is
        // nothing to migrate and no error to report.
        if (!can_examine(boards_json))
            return Outcome::UpToDate;
        result = fail("Failed to read boards.json: " + bytes.error());
        return Outcome::Unchecked;
    }
    auto doc = json::parse(*bytes);
    // A list that cannot be parsed is left as it is, without a backup, since nothing is going to
    // replace it.
    if (!doc) {
        result = fail("Failed to parse boards.json: " + doc.error());
        return Outcome::Unchecked;
    }
    // Tested before the backup, so a start with current data writes nothing and pushes no older
    // backup out.
    if (doc->is_object() && is_version_text(*doc, CURRENT_DATA_VERSION))
        return Outcome::UpToDate;
    log::info(TASK_TARGET, "Data migration needed, starting migration...");
    // Without a backup on disk the list is not touched.
    auto backup = create_board_list_backup(boards_json, *bytes);
    if (!backup) {
        result = fail(backup.error());
        return Outcome::Failed;
    }
    // Works on the parsed copy. If a step fails, the file still has its old content and the new
    // backup stays beside it.
    auto record = migrate_document(*doc);
    if (!record) {
        result = fail(record.error());
        return Outcome::Failed;
    }
    // Replaced whole: a crash leaves the old list (its backup already on disk) or the new one.
    if (auto w = atomic_write(boards_json, board_purge::to_pretty_json(*doc)); !w) {
        result = fail("Failed to write migrated data: " + w.error());
        return Outcome::Failed;
    }
    log::info(TARGET, "Migration successful");
    result = std::move(record);
    return Outcome::Migrated;
}

} // namespace

void run_data_migration() {
    auto lists = find_board_lists();
    if (!lists) {
        log::warn(TASK_TARGET, "Could not check migration status: " + lists.error());
        return;
    }
    if (lists->empty())
        log::info(TASK_TARGET, "Data version up-to-date");
    for (const fs::path& list : *lists) {
        // A Result has to start with something, so it starts as an empty failure. migrate_locked
        // sets it for every outcome but UpToDate, whose case below does not read it.
        Result<MigrationRecord> result = fail("");
        switch (migrate_locked(list, result)) {
        case Outcome::UpToDate:
            log::info(TASK_TARGET, "Data version up-to-date");
            break;
        case Outcome::Unchecked:
            log::warn(TASK_TARGET, "Could not check migration status: " + result.error());
            break;
        case Outcome::Failed:
            log::error(TASK_TARGET, "Migration failed: " + result.error());
            break;
        case Outcome::Migrated:
            log::info(TASK_TARGET, "Migration successful: " + debug_text(*result));
            break;
        }
    }
}

} // namespace tobrel::migration
