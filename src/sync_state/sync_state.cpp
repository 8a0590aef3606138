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
namespace {

using json::Next;
using json::TextReader;

using json::read_optional_text;
using json::read_text;

bool read_bool(TextReader& in, bool& out) {
    if (in.peek() != Next::Bool)
        return in.invalid_type(json::EXPECT_BOOL);
    return in.read_bool(out);
}

bool read_u32(TextReader& in, std::uint32_t& out) {
    if (in.peek() != Next::Number)
        return in.invalid_type("u32");
    json::Number n;
    if (!in.read_number(n))
        return false;
    if (n.type == json::Number::Type::Float)
        return in.fail(json::invalid_type(json::found_float(n.f), "u32"));
    if (n.type == json::Number::Type::UInt)
        return in.fail(json::invalid_value(json::found_integer(n.u), "u32"));
    if (n.i < 0 || n.i > 4294967295LL)
        return in.fail(json::invalid_value(json::found_integer(n.i), "u32"));
    out = static_cast<std::uint32_t>(n.i);
    return true;
}

bool read_text_list(TextReader& in, std::vector<std::string>& out) {
    if (in.peek() != Next::Array)
        return in.invalid_type(json::EXPECT_SEQUENCE);
    in.begin_array();
    json::Seq s;
    int r;
    out.clear();
    while ((r = in.next_element(s)) == 1) {
        out.emplace_back();
        if (!read_text(in, out.back()))
            return false;
    }
    return r == 0;
}

bool read_count_map(TextReader& in, std::map<std::string, std::uint32_t>& out) {
    if (in.peek() != Next::Object)
        return in.invalid_type("a map");
    in.begin_object();
    json::Seq s;
    std::string_view key;
    int r;
    out.clear();
    while ((r = in.next_key(s, key)) == 1) {
        std::string k(key);
        if (!in.member_colon())
            return false;
        std::uint32_t v = 0;
        if (!read_u32(in, v))
            return false;
        out.insert_or_assign(std::move(k), v); // a repeated board id keeps the later value
    }
    return r == 0;
}

bool read_operation(TextReader& in, PendingOperation& op) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct PendingOperation");
    in.begin_object();
    static constexpr std::array<std::string_view, 5> KEYS{"operationType", "targetType", "targetId",
                                                          "queuedAt", "boardId"};
    json::KnownFields<5> seen{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!seen.find(in, key, i) || !in.member_colon())
            return false;
        bool ok = true;
        switch (i) {
        case 0:
            ok = read_text(in, op.operationType);
            break;
        case 1:
            ok = read_text(in, op.targetType);
            break;
        case 2:
            ok = read_text(in, op.targetId);
            break;
        case 3:
            ok = read_text(in, op.queuedAt);
            break;
        case 4:
            ok = read_optional_text(in, op.boardId);
            break;
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!seen.seen[i])
            return in.fail(json::missing_field(KEYS[i]));
    return true;
}

bool read_operations(TextReader& in, std::vector<PendingOperation>& out) {
    if (in.peek() != Next::Array)
        return in.invalid_type(json::EXPECT_SEQUENCE);
    in.begin_array();
    json::Seq s;
    int r;
    out.clear();
    while ((r = in.next_element(s)) == 1) {
        out.emplace_back();
        if (!read_operation(in, out.back()))
            return false;
    }
    return r == 0;
}

bool read_state(TextReader& in, SyncState& st) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct SyncState");
    in.begin_object();
    static constexpr std::array<std::string_view, 12> KEYS{"userId",
                                                           "deviceId",
                                                           "lastSyncAt",
                                                           "pendingOperations",
                                                           "autoDeleteOrphanedBoards",
                                                           "lastPullWatermark",
                                                           "cloudDetachedBoardIds",
                                                           "boardMetadataFailureCounts",
                                                           "boardMetadataUnparseableCounts",
                                                           "pendingBoardMetadataRefresh",
                                                           "quarantinedBoardIds",
                                                           "boardOrderAdopted"};
    json::KnownFields<12> seen{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!seen.find(in, key, i) || !in.member_colon())
            return false;
        bool ok = true;
        switch (i) {
        case 0:
            ok = read_optional_text(in, st.userId);
            break;
        case 1:
            ok = read_text(in, st.deviceId);
            break;
        case 2:
            ok = read_optional_text(in, st.lastSyncAt);
            break;
        case 3:
            ok = read_operations(in, st.pendingOperations);
            break;
        case 4:
            ok = read_bool(in, st.autoDeleteOrphanedBoards);
            break;
        case 5:
            ok = read_optional_text(in, st.lastPullWatermark);
            break;
        case 6:
            ok = read_text_list(in, st.cloudDetachedBoardIds);
            break;
        case 7:
            ok = read_count_map(in, st.boardMetadataFailureCounts);
            break;
        case 8:
            ok = read_count_map(in, st.boardMetadataUnparseableCounts);
            break;
        case 9:
            ok = read_count_map(in, st.pendingBoardMetadataRefresh);
            break;
        case 10:
            ok = read_text_list(in, st.quarantinedBoardIds);
            break;
        case 11:
            ok = read_bool(in, st.boardOrderAdopted);
            break;
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    if (!seen.seen[1])
        return in.fail(json::missing_field("deviceId"));
    return true;
}

void write_text_list(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
    w.key(key);
    w.begin_array();
    for (const auto& s : list)
        w.string(s);
    w.end_array();
}

void write_count_map(json::Writer& w, std::string_view key, const std::map<std::string, std::uint32_t>& map) {
    w.key(key);
    w.begin_object();
    for (const auto& [k, v] : map) {
        w.key(k);
        w.integer(static_cast<std::int64_t>(v));
    }
    w.end_object();
}

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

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
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

} // namespace

Result<SyncState> parse_sync_state(std::string_view text) {
    TextReader in(text);
    SyncState st;
    if (!read_state(in, st) || !in.finish())
        return fail(in.take_error());
    return st;
}

Result<std::string> serialize_sync_state(const SyncState& st, bool pretty) {
    std::string out;
    json::Writer w(out, pretty);
    w.begin_object();
    if (st.userId) {
        w.key("userId");
        w.string(*st.userId);
    }
    w.key("deviceId");
    w.string(st.deviceId);
    if (st.lastSyncAt) {
        w.key("lastSyncAt");
        w.string(*st.lastSyncAt);
    }
    w.key("pendingOperations");
    w.begin_array();
    for (const auto& op : st.pendingOperations) {
        w.begin_object();
        w.key("operationType");
        w.string(op.operationType);
        w.key("targetType");
        w.string(op.targetType);
        w.key("targetId");
        w.string(op.targetId);
        w.key("queuedAt");
        w.string(op.queuedAt);
        if (op.boardId) {
            w.key("boardId");
            w.string(*op.boardId);
        }
        w.end_object();
    }
    w.end_array();
    w.key("autoDeleteOrphanedBoards");
    w.boolean(st.autoDeleteOrphanedBoards);
    if (st.lastPullWatermark) {
        w.key("lastPullWatermark");
        w.string(*st.lastPullWatermark);
    }
    if (!st.cloudDetachedBoardIds.empty())
        write_text_list(w, "cloudDetachedBoardIds", st.cloudDetachedBoardIds);
    if (!st.boardMetadataFailureCounts.empty())
        write_count_map(w, "boardMetadataFailureCounts", st.boardMetadataFailureCounts);
    if (!st.boardMetadataUnparseableCounts.empty())
        write_count_map(w, "boardMetadataUnparseableCounts", st.boardMetadataUnparseableCounts);
    if (!st.pendingBoardMetadataRefresh.empty())
        write_count_map(w, "pendingBoardMetadataRefresh", st.pendingBoardMetadataRefresh);
    if (!st.quarantinedBoardIds.empty())
        write_text_list(w, "quarantinedBoardIds", st.quarantinedBoardIds);
    w.key("boardOrderAdopted");
    w.boolean(st.boardOrderAdopted);
    w.end_object();
    if (!w.ok())
        return fail(w.error());
    return out;
}

namespace {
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
        const int err = errno;
        // Only a file that is not there is replaced by a new state; any other failure would
        // overwrite queued operations and the device id with a fresh file.
        if (err != ENOENT && err != ENOTDIR)
            return fail("Failed to read sync-state.json: " + os_error_text(err));
        SyncState fresh;
        fresh.deviceId = new_uuid_v4();
        if (auto r = save_sync_state(path, fresh); !r)
            return fail(r.error());
        return fresh;
    }
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("Failed to read sync-state.json: " + os_error_text(errno));
    const int err = read_to_end(fd, text);
    ::close(fd);
    if (err != 0)
        return fail("Failed to read sync-state.json: " + os_error_text(err));
    if (!utf8::is_valid(text))
        return fail("Failed to read sync-state.json: stream did not contain valid UTF-8");
    auto parsed = parse_sync_state(text);
    if (!parsed)
        return fail("Failed to parse sync-state.json: " + parsed.error());
    return parsed;
}

Result<SyncState> load_sync_state_locked(const fs::path& path) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    return load_sync_state(path);
}

fs::path sync_state_path(const fs::path& area_root) {
    return area_root / "sync-state.json";
}

Result<void> append_pending_operation(const fs::path& sync_state_file, PendingOperation op) {
    std::lock_guard lock(SYNC_STATE_LOCK);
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

std::optional<std::string> latest_updated_at(const std::vector<std::string_view>& texts) {
    const std::string_view* best = nullptr;
    for (const auto& t : texts)
        if (!best || t >= *best)
            best = &t;
    return best ? std::optional<std::string>(*best) : std::nullopt;
}

std::string watermark_candidate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    unsigned year, month, day, hour, minute, second, oh = 0, om = 0;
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
            if (n < 9)
                nanos = nanos * 10 + static_cast<unsigned>(s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0)
            return std::string(s);
        for (std::size_t k = n; k < 9; ++k)
            nanos *= 10;
    }
    int sign = 1;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        sign = s[pos] == '-' ? -1 : 1;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om))
            return std::string(s);
        pos += 6;
    } else {
        return std::string(s);
    }
    if (pos != s.size() || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 60 || oh > 23 || om > 59)
        return std::string(s);

    // Subtracting in the text's own offset keeps that offset for the printed result.
    std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - 30;
    std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    std::int64_t sod = local - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06llu%c%02u:%02u",
                  static_cast<long long>(y), m, d, static_cast<long long>(sod / 3600),
                  static_cast<long long>(sod % 3600 / 60), static_cast<long long>(sod % 60),
                  static_cast<unsigned long long>(nanos / 1000), sign < 0 && (oh || om) ? '-' : '+', oh, om);
    return buf;
}

Result<std::optional<std::string>>
advance_pull_watermark(const fs::path& path, const std::optional<std::string>& latest, bool had_errors) {
    std::lock_guard lock(SYNC_STATE_LOCK);
    auto state = load_sync_state(path);
    if (!state)
        return fail(state.error());
    if (!latest || had_errors)
        return std::optional<std::string>{};
    std::string candidate = watermark_candidate(*latest);
    if (state->lastPullWatermark && !(*state->lastPullWatermark < candidate))
        return std::optional<std::string>{};
    state->lastPullWatermark = candidate;
    if (auto r = save_sync_state(path, *state); !r)
        return fail(r.error());
    return std::optional<std::string>{std::move(candidate)};
}

} // namespace tobrel::sync_state
