/*
 * Keeps the sync state as one JSON file that is read and rewritten whole. The two json_record
 * tables tie file keys to struct members, and both parsing and serializing go through them. The
 * functions that change the state take the lock, load, edit the copy in memory and save before the
 * lock goes, so two writers cannot drop each other's change. The date helpers further up serve
 * watermark_candidate, which turns the latest row time into the text that advance_pull_watermark
 * compares and stores.
 */
#include "sync_state/sync_state.h"

#include "core/fd_read.h"
#include "core/utf8.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/uuid.h"
#include "json/json.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::sync_state {
namespace fs = std::filesystem;

// The file holds objects only: the array form the record tables also read is refused.
// clang-format off
constexpr auto json_record(json::Of<PendingOperation>) {
    using namespace json::describe;
    using O = PendingOperation;
    // claim_local_boards compares queued operations as raw JSON under the literal keys
    // operationType, targetType and targetId, so a key renamed here must be renamed there too.
    return record<O>("struct PendingOperation",
        //    key              member              rule      array form
        field("operationType", &O::operationType,  required, needs_value),
        field("targetType",    &O::targetType,     required, needs_value),
        field("targetId",      &O::targetId,       required, needs_value),
        field("queuedAt",      &O::queuedAt,       required, needs_value),
        field("boardId",       &O::boardId,        optional, needs_value)).without_array_form();
}

constexpr auto json_record(json::Of<SyncState>) {
    using namespace json::describe;
    using S = SyncState;
    // The keys userId and pendingOperations are also looked up by literal name in the user_data
    // module, which reads this file without SyncState. deviceId is marked required, which is why
    // load_sync_state fills it in before it saves a new state.
    return record<S>("struct SyncState",
        //    key                               member                              rule                array form
        field("userId",                         &S::userId,                         optional,           needs_value),
        field("deviceId",                       &S::deviceId,                       required,           needs_value),
        field("lastSyncAt",                     &S::lastSyncAt,                     optional,           needs_value),
        field("pendingOperations",              &S::pendingOperations,              or_empty,           needs_value),
        field("autoDeleteOrphanedBoards",       &S::autoDeleteOrphanedBoards,       required_or(false), needs_value),
        field("lastPullWatermark",              &S::lastPullWatermark,              optional,           needs_value),
        field("cloudDetachedBoardIds",          &S::cloudDetachedBoardIds,          or_empty_left_off,  needs_value),
        field("boardMetadataFailureCounts",     &S::boardMetadataFailureCounts,     or_empty_left_off,  needs_value),
        field("boardMetadataUnparseableCounts", &S::boardMetadataUnparseableCounts, or_empty_left_off,  needs_value),
        field("pendingBoardMetadataRefresh",    &S::pendingBoardMetadataRefresh,    or_empty_left_off,  needs_value),
        field("quarantinedBoardIds",            &S::quarantinedBoardIds,            or_empty_left_off,  needs_value),
        field("boardOrderAdopted",              &S::boardOrderAdopted,              required_or(false), needs_value),
        field("keptCloudElementIds",            &S::keptCloudElementIds,            or_empty_left_off,  needs_value)).without_array_form();
}
// clang-format on

namespace {

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 is therefore handled as a day of year 1969.
    y -= m <= 2;
    // An era is 400 years or 146097 days. The shift by 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month becomes 0 for March up to 11 for February. The -3 wraps as unsigned and the sum
    // wraps back, so March still gives 0. (153 * month + 2) / 5 is the number of days before that
    // month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For 2024-03-01 era is 5, yoe
    // 24 and doe 8766, so the result is 730485 + 8766 - 719468 = 19783.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Undoes days_from_civil step by step: 19783 becomes 739251, which is era 5 and doe 8766.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe before dividing by 365. The last term keeps the final day of
    // an era, doe 146096, in year 399 instead of starting year 400. For doe 8766 this is (8766 -
    // 6) / 365 = 24.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 of the March-based year are January and February, and the next line adds
    // back the year that the shift took from them.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reads exactly n decimal digits at pos, with no sign or space accepted. On false the value in out
// is not usable: "20x4" leaves 20 in it.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // m must be 1 to 12, since it indexes the table directly. By the leap rule 2000 has a 29
    // February and 1900 has none.
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

} // namespace

Result<SyncState> parse_sync_state(std::string_view text) {
    return json::from_text<SyncState>(text);
}

Result<std::string> serialize_sync_state(const SyncState& st, bool pretty) {
    return pretty ? json::to_pretty_text(st) : json::to_text(st);
}

namespace {
// The two public save functions differ just in the writer they pass. The text is complete before
// the writer is called, so a state that cannot be serialized leaves the file as it was.
Result<void> save_sync_state_with(const fs::path& path, const SyncState& state,
                                  WriteResult (*write)(const fs::path&, std::string_view)) {
    auto text = serialize_sync_state(state);
    if (!text)
        return fail("Failed to serialize sync state: " + text.error());
    if (auto w = write(path, *text); !w)
        return fail("Failed to write sync-state.json: " + w.error());
    return {};
}
} // namespace

Result<void> save_sync_state(const fs::path& path, const SyncState& state) {
    return save_sync_state_with(path, state, atomic_write);
}

Result<void> save_sync_state_unflushed_rename(const fs::path& path, const SyncState& state) {
    return save_sync_state_with(path, state, atomic_write_unflushed_rename);
}

Result<SyncState> load_sync_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno is copied at once, because later library calls may change it.
        const int err = errno;
        // Only a file that is not there is replaced by a new state; any other failure would
        // overwrite queued operations and the device id with a fresh file.
        if (err != ENOENT && err != ENOTDIR)
            return fail("Failed to read sync-state.json: " + os_error_text(err));
        SyncState fresh;
        fresh.deviceId = new_uuid_v4();
        // The new state is saved before it is returned. If that fails the caller gets the error,
        // not a device id that the next load would not find again.
        if (auto r = save_sync_state(path, fresh); !r)
            return fail(r.error());
        return fresh;
    }
    std::string text;
    // A file that disappears between the stat above and this open gives an error, not a new state.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("Failed to read sync-state.json: " + os_error_text(errno));
    const int err = read_to_end(fd, text);
    ::close(fd);
    if (err != 0)
        return fail("Failed to read sync-state.json: " + os_error_text(err));
    // Checked on the whole text before parsing, so bad bytes are reported as a read failure and
    // not as a JSON fault.
    if (!utf8::is_valid(text))
        return fail("Failed to read sync-state.json: stream did not contain valid UTF-8");
    auto parsed = parse_sync_state(text);
    if (!parsed)
        return fail("Failed to parse sync-state.json: " + parsed.error());
    return parsed;
}

Result<SyncState> load_sync_state_locked(const fs::path& path) {
    // Even a plain load needs the lock, because it writes the file when there is none. Code that
    // already holds the lock must call load_sync_state instead, or it waits for itself.
    std::lock_guard lock(SYNC_STATE_LOCK);
    return load_sync_state(path);
}

fs::path sync_state_path(const fs::path& area_root) {
    return area_root / "sync-state.json";
}

Result<void> append_pending_operation(const fs::path& sync_state_file, PendingOperation op) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    // With no file yet, this load creates one, so the first queued operation also settles the
    // device id.
    auto state = load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    state->pendingOperations.push_back(std::move(op));
    return save_sync_state(sync_state_file, *state);
}

Result<void> mark_board_order_adopted(const fs::path& sync_state_file) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    auto state = load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    state->boardOrderAdopted = true;
    return save_sync_state(sync_state_file, *state);
}

Result<void> record_kept_cloud_element_ids(const fs::path& sync_state_file, const std::string& board_id,
                                           std::vector<std::string> ids) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    auto state = load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    auto& kept = state->keptCloudElementIds;
    auto it = kept.find(board_id);
    // Nothing to do when there are no ids and no entry, or when the stored list is equal. Order
    // counts: a stored a, b against b, a is a change and is written.
    if (ids.empty() ? it == kept.end() : it != kept.end() && it->second == ids)
        return {};
    // The test above has already returned for a missing entry when ids is empty, so the iterator
    // is valid to erase here.
    if (ids.empty())
        kept.erase(it);
    else
        kept[board_id] = std::move(ids);
    return save_sync_state(sync_state_file, *state);
}

Result<std::vector<std::string>> kept_cloud_element_ids(const fs::path& sync_state_file,
                                                        const std::string& board_id) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    auto state = load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    auto it = state->keptCloudElementIds.find(board_id);
    // Returns a copy, since the loaded state ends with this function.
    return it == state->keptCloudElementIds.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> latest_updated_at(const std::vector<std::string_view>& texts) {
    const std::string_view* best = nullptr;
    // The loop variable must stay a reference: best points at an element of texts, which outlives
    // the loop, and not at a copy that ends with each round.
    for (const auto& t : texts)
        if (!best || t >= *best)
            best = &t;
    return best ? std::optional<std::string>(*best) : std::nullopt;
}

std::string watermark_candidate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    unsigned year, month, day, hour, minute, second, oh = 0, om = 0;
    // The shortest accepted text, such as 2024-03-01T00:00:10Z, has 20 characters. The length test
    // stands before the single-character reads, so positions 4 to 16 exist when they are read.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::string(s);
    std::size_t pos = 19;
    std::uint64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are passed over but not added, so nanos stays below one
            // billion however long the fraction is.
            if (n < 9)
                nanos = nanos * 10 + static_cast<unsigned>(s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0)
            return std::string(s);
        // Scales a short fraction up to nanoseconds: .5 gives 5, then eight multiplications give
        // 500000000.
        for (std::size_t k = n; k < 9; ++k)
            nanos *= 10;
    }
    int sign = 1;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        sign = s[pos] == '-' ? -1 : 1;
        // The two digits prove that the text reaches pos + 2 and no further, so the colon's
        // position needs its own length test.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om))
            return std::string(s);
        pos += 6;
    } else {
        return std::string(s);
    }
    // The month range is tested before days_in_month uses it as an index. Second 60 is accepted as
    // a leap second, and trailing characters make the whole text count as unreadable.
    if (pos != s.size() || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 60 || oh > 23 || om > 59)
        return std::string(s);

    // Subtracting in the text's own offset keeps that offset for the printed result.
    std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - 30;
    // Rounds down for times before 1970 too: local -20 gives day -1 and second 86380 of that day.
    // For 2024-03-01T00:00:10Z, local is 20 seconds short of day 19783, so the result is day 19782
    // at 23:59:40, which is 29 February.
    std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    std::int64_t sod = local - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    // The fraction is cut to microseconds, not rounded. Z comes out as +00:00, and so does a zero
    // offset written with a minus sign.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06llu%c%02u:%02u",
                  static_cast<long long>(y), m, d, static_cast<long long>(sod / 3600),
                  static_cast<long long>(sod % 3600 / 60), static_cast<long long>(sod % 60),
                  static_cast<unsigned long long>(nanos / 1000), sign < 0 && (oh || om) ? '-' : '+', oh, om);
    return buf;
}

Result<std::optional<std::string>>
advance_pull_watermark(const fs::path& path, const std::optional<std::string>& latest, bool had_errors) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    // Loading comes before the early return, so a state that cannot be read is reported even when
    // there is nothing to advance.
    auto state = load_sync_state(path);
    if (!state)
        return fail(state.error());
    if (!latest || had_errors)
        return std::optional<std::string>{};
    std::string candidate = watermark_candidate(*latest);
    // A byte-order comparison of the texts. An equal candidate is not written again, and without a
    // stored watermark any candidate is taken.
    if (state->lastPullWatermark && !(*state->lastPullWatermark < candidate))
        return std::optional<std::string>{};
    state->lastPullWatermark = candidate;
    if (auto r = save_sync_state(path, *state); !r)
        return fail(r.error());
    return std::optional<std::string>{std::move(candidate)};
}

} // namespace tobrel::sync_state
