/*
 * Keeps whole syncs and single-board syncs from overlapping, and reports how syncs go. A flag for
 * the whole sync and a set of board ids are tested and claimed under one mutex, and the guard
 * handed back releases its claim when destroyed. Progress goes out as events. Outcomes go to the
 * log with their error messages redacted and cut, and a tracker carries a run of failures over to
 * the success that ends it.
 */
#include "cloud/sync/sync_guard.h"
#include "core/ascii.h"

#include "core/log.h"
#include "json/writer.h"

#include <chrono>
#include <limits>

namespace tobrel::cloud::sync {

// Clears the flag without the mutex, which an atomic store allows; the board guard takes the mutex
// because it changes a set.
WholeSyncGuard::~WholeSyncGuard() {
    if (held_)
        SYNC_IN_PROGRESS.store(false);
}

std::optional<WholeSyncGuard> try_begin_whole_sync() {
    std::lock_guard lock(SYNC_EXCLUSION_LOCK);
    bool expected = false;
    if (!SYNC_IN_PROGRESS.compare_exchange_strong(expected, true))
        return std::nullopt;
    if (!BOARDS_IN_SYNC.empty()) {
        // The flag was claimed above, so it is given back before refusing. Board syncs start under
        // the same mutex and cannot see it set in between.
        SYNC_IN_PROGRESS.store(false);
        return std::nullopt;
    }
    // The guard is moved into the optional on return, so a move must leave `held_` false in its
    // source; otherwise the source's destructor would free the flag at once.
    WholeSyncGuard g;
    g.held_ = true;
    return g;
}

BoardSyncGuard::~BoardSyncGuard() {
    if (!held_)
        return;
    std::lock_guard lock(SYNC_EXCLUSION_LOCK);
    BOARDS_IN_SYNC.erase(id_);
}

std::optional<BoardSyncGuard> try_begin_board_sync(std::string board_id) {
    std::lock_guard lock(SYNC_EXCLUSION_LOCK);
    // The flag is tested first, so a refusal during a whole sync inserts nothing. Different boards
    // may sync side by side; a second sync of the same id is refused because `insert` finds it
    // there.
    if (SYNC_IN_PROGRESS.load() || !BOARDS_IN_SYNC.insert(board_id).second)
        return std::nullopt;
    return BoardSyncGuard(std::move(board_id));
}

void emit_sync_progress(EventSink& events, std::string_view phase, std::uint64_t current, std::uint64_t total,
                        const std::optional<std::string>& current_item) {
    std::string payload;
    json::Writer w(payload);
    w.begin_object();
    w.key("phase");
    w.string(phase);
    w.key("current");
    w.integer(current);
    w.key("total");
    w.integer(total);
    // The key is left out, not written as null, when there is no item.
    if (current_item) {
        w.key("currentItem");
        w.string(*current_item);
    }
    w.end_object();
    // A failed progress event must not end the sync, so the exception is logged and goes no
    // further.
    try {
        events.emit("sync-progress", std::move(payload));
    } catch (const std::exception& e) {
        log::warn(SYNC_LOG_TARGET, std::string("Failed to emit sync-progress event: ") + e.what());
    }
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `at` must not exceed the size, or the subtraction would wrap. `after` is set only on a match, to
// the position just past the scheme. The text may be in either case.
bool starts_with_scheme(std::string_view s, std::size_t at, std::size_t& after) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (s.size() - at < scheme.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = ascii::lower(s[at + i]) == scheme[i];
        if (same) {
            after = at + scheme.size();
            return true;
        }
    }
    return false;
}

// Control characters U+0000-U+001F and U+007F-U+009F as blanks; the C1 range is two bytes in UTF-8.
std::string blank_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // One blank replaces both bytes, hence the extra step: U+0085 is C2 85 and becomes a
            // single space, while U+00A9, C2 A9, lies past the range and is copied unchanged.
            out += ' ';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The pattern (?i)(https?://[^\s?]+)\?[^\s)]* applied left to right, without overlaps; written
// out because it is this one fixed pattern.
std::string redact_query_strings(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t host = 0;
        if (starts_with_scheme(s, i, host)) {
            std::size_t j = host;
            while (j < s.size() && s[j] != '?' && !is_space(s[j]))
                ++j;
            // At least one character must stand between the scheme and the question mark. After a
            // scheme, `h/p?a=1) x` comes out as `h/p`, the marker, then `) x`: the bracket ends
            // the match and is copied by the next round.
            if (j > host && j < s.size() && s[j] == '?') {
                out.append(s, i, j - i);
                out += "?<redacted>";
                std::size_t k = j + 1;
                while (k < s.size() && !is_space(s[k]) && s[k] != ')')
                    ++k;
                i = k;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

} // namespace

// Blanking goes first, so a line break in the text cannot split the log entry. The length is
// measured on the redacted text: 200 characters are kept whole, and a 201st cuts the text at its
// first byte, so no UTF-8 sequence is split.
std::string redact_error_text(std::string_view text) {
    std::string s = redact_query_strings(blank_controls(text));
    // Count scalar values: every byte that does not continue a sequence starts one.
    std::size_t chars = 0, cut = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (chars == 200) {
            cut = i;
            break;
        }
        ++chars;
    }
    if (cut < s.size()) {
        s.resize(cut);
        s += "... (truncated)";
    }
    return s;
}

// Gives two units at most and drops the rest: 59 gives 59s, 60 gives 1m 0s, 3725 gives 1h 2m.
// Hours are not turned into days, so 90000 gives 25h 0m.
std::string format_sync_duration(std::uint64_t s) {
    if (s < 60)
        return std::to_string(s) + "s";
    if (s < 3600)
        return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
    return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
}

namespace {

struct SyncAttemptTracker {
    std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> first_failure_at;
    std::uint32_t failed_attempts = 0;
};

// Any kind other than `full sync` shares the second tracker. Both are function-local statics, so
// the reference outlives the call.
SyncAttemptTracker& tracker_of(std::string_view kind) {
    static SyncAttemptTracker full_sync, cloud_pull;
    return kind == "full sync" ? full_sync : cloud_pull;
}

} // namespace

// An ok result that carries errors also counts as a failure. Failures at 0 and 60 seconds followed
// by a success at 125 give two warnings, then one recovery line with 2 attempts and 2m 5s.
void log_sync_outcome(std::string_view kind, const Result<SyncResult>& outcome) {
    auto& t = tracker_of(kind);
    std::lock_guard lock(t.lock);
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::string> failure;
    if (!outcome.ok()) {
        failure = "Sync attempt failed (" + std::string(kind) + "): " + redact_error_text(outcome.error());
    } else if (const auto& errors = outcome->errors; !errors.empty()) {
        std::string m =
            "Sync attempt failed (" + std::string(kind) + "): " + std::to_string(errors.size()) + " error(s)";
        // Shows at most five errors, each message cut on its own; with 7 errors the line ends in
        // `(+2 more not shown)`.
        for (std::size_t i = 0; i < errors.size() && i < 5; ++i) {
            const auto& e = errors[i];
            m += " [board=" + (e.itemId.empty() ? std::string("-") : e.itemId) + " type=" + e.itemType +
                 " code=" + e.code.value_or("-") + " msg=" + redact_error_text(e.message) + "]";
        }
        if (errors.size() > 5)
            m += " (+" + std::to_string(errors.size() - 5) + " more not shown)";
        failure = std::move(m);
    }
    if (failure) {
        if (t.failed_attempts < std::numeric_limits<std::uint32_t>::max())
            ++t.failed_attempts;
        // Set once per run of failures, so the recovery line measures from the first failure, not
        // the latest.
        if (!t.first_failure_at)
            t.first_failure_at = now;
        log::warn(SYNC_LOG_TARGET, *failure);
        return;
    }
    // A success with no failure before it logs nothing.
    if (!t.first_failure_at)
        return;
    const auto first = *t.first_failure_at;
    const auto count = t.failed_attempts;
    t.first_failure_at.reset();
    t.failed_attempts = 0;
    const auto secs = now > first ? std::chrono::duration_cast<std::chrono::seconds>(now - first).count() : 0;
    log::info(SYNC_LOG_TARGET, "Sync recovered (" + std::string(kind) + ") after " + std::to_string(count) +
                                   " failed attempt(s); the first failure was " +
                                   format_sync_duration(static_cast<std::uint64_t>(secs)) + " earlier");
}

} // namespace tobrel::cloud::sync
