/*
 * Carries names and folders from cloud rows into the working list and the board files.
 * apply_list_metadata first matches each row to a local board and decides, against the last
 * baseline, what changes; it then updates the file, the list entry and the baseline in that order.
 * A file step that fails skips the other two, so a later pull finds the same difference and tries
 * again. The first pass leaves the list untouched, because its entries and the matcher refer into
 * it.
 */
#include "cloud/pull/list_metadata.h"

#include "cloud/pull/board_list_commit.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/store.h"

#include <algorithm>

namespace tobrel::cloud::pull {

namespace fs = std::filesystem;
using storage::BoardMetadataFailureKind;
using sync::SYNC_LOG_TARGET;

// Stores views of the boards' ids together with their positions, so adding or removing boards, or
// changing an id, makes the matcher unusable. Sorting pairs orders equal texts by position.
BoardMatcher::BoardMatcher(const std::vector<model::Board>& boards) {
    by_id_.reserve(boards.size());
    by_cloud_id_.reserve(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        by_id_.emplace_back(boards[i].id, i);
        if (boards[i].cloud_id)
            by_cloud_id_.emplace_back(*boards[i].cloud_id, i);
    }
    std::sort(by_id_.begin(), by_id_.end());
    std::sort(by_cloud_id_.begin(), by_cloud_id_.end());
}

// lower_bound stops at the first entry not less than the text. If boards 2 and 5 share a cloud id,
// it lands on the entry for 2, which is how the earlier board wins.
std::size_t BoardMatcher::find(const Index& index, std::string_view text) {
    auto it = std::lower_bound(index.begin(), index.end(), text,
                               [](const Index::value_type& e, std::string_view t) { return e.first < t; });
    return it != index.end() && it->first == text ? it->second : npos;
}

// npos is the largest std::size_t, so min() treats a failed look-up as the worst candidate. An id
// found at 4 and a cloud id found at 1 give 1; a miss on both gives npos. A row without a cloud id
// is matched by id alone.
std::size_t BoardMatcher::match(const CloudBoard& row) const {
    std::size_t best = find(by_id_, row.id);
    if (row.cloud_id)
        best = std::min(best, find(by_cloud_id_, *row.cloud_id));
    return best;
}

namespace {

struct Entry {
    const std::string& id; // the working list's entry's, which stays in place meanwhile
    const CloudBoard* row;
    std::optional<std::string> new_name;
    std::optional<std::optional<std::string>> new_parent; // outer none: no change
    // The board's baseline as found (the map's end when none): entries of a map stay in place
    // while others are added, so the second look-up is this one.
    std::map<std::string, storage::CloudMetadataBaseline>::iterator baseline;
    // A move to the top level counts as a change: new_parent is then set and holds an empty
    // optional.
    bool changes() const { return new_name || new_parent; }
};

// The first four outcomes let the list entry be updated even if no file was written; the last two
// leave the list and its baseline as they were.
enum class Outcome { Applied, Absent, TooLarge, SetAside, FirstUnparseable, Failed };

struct FileResult {
    Outcome outcome = Outcome::Failed;
    std::string text;
    fs::path set_aside;
};

// Writes the new values into the board's file, or reports why the file was not changed. It never
// touches the working list; the caller does that according to the outcome.
FileResult apply_to_file(const storage::DataArea& area, const Entry& e,
                         const std::map<std::string, std::uint32_t>& unparseable_counts) {
    // Checked before the id reaches any of the file functions.
    if (auto v = security::validate_id(e.id, "board"); !v)
        return {Outcome::Failed, v.error(), {}};
    auto dir = area.boards_dir();
    if (!dir)
        return {Outcome::Failed, dir.error(), {}};
    // Held from the read to the rename: a user save holds the same lock across its write, so no
    // edit landing meanwhile is written over with the older content read here.
    return storage::update_board_list(area, [&](const storage::BoardListEdit&) -> FileResult {
        // Three results are possible: an error, a success with no file (Absent), and a success
        // with the document.
        auto read = storage::read_board_file_if_present(*dir, e.id);
        if (read) {
            if (!*read)
                return {Outcome::Absent, {}, {}};
            model::BoardData& doc = **read;
            // A file that already holds the new values is not rewritten and keeps its updated_at,
            // yet still counts as Applied so that the list catches up with it.
            bool changed = false;
            if (e.new_name && doc.board.name != *e.new_name) {
                doc.board.name = *e.new_name;
                changed = true;
            }
            if (e.new_parent && doc.board.parent_id != *e.new_parent) {
                doc.board.parent_id = *e.new_parent;
                changed = true;
            }
            if (changed) {
                doc.board.updated_at = now_rfc3339();
                if (auto w = storage::write_board_from_cloud(*dir, doc); !w)
                    return {Outcome::Failed, w.error(), {}};
            }
            return {Outcome::Applied, {}, {}};
        }
        const auto& failure = read.error();
        switch (failure.kind) {
        case BoardMetadataFailureKind::TooLarge:
            log::warn(SYNC_LOG_TARGET, "Board file for " + e.id +
                                           " is too large for this app to open, so only the "
                                           "board list was updated; the file was left untouched (#3285): " +
                                           failure.message);
            return {Outcome::TooLarge, {}, {}};
        case BoardMetadataFailureKind::Transient:
            // The file may be readable at another time, so it is neither set aside nor bypassed;
            // the change waits for a later pull.
            return {Outcome::Failed, failure.message, {}};
        case BoardMetadataFailureKind::Unparseable:
            break;
        }
        // The count tells of earlier pulls. With none or 0 this is the first failure and the file
        // stays in place; with 1 or more it is moved away. The map is only read here.
        auto count = unparseable_counts.find(e.id);
        if (count == unparseable_counts.end() || count->second == 0)
            return {Outcome::FirstUnparseable, failure.message, {}};
        auto moved = set_aside_board_file(*dir, e.id);
        if (!moved)
            return {Outcome::Failed, failure.message + " (" + moved.error() + ")", {}};
        log::warn(SYNC_LOG_TARGET, "Board file for " + e.id +
                                       " has been unparseable on 2 pulls running and was set "
                                       "aside as " +
                                       moved->string() +
                                       " (#3285); the cloud copy will be downloaded in its place");
        return {Outcome::SetAside, {}, *moved};
    });
}

} // namespace

ListMetadataOutcome apply_list_metadata(const storage::DataArea& area, storage::BoardList& working,
                                        const std::vector<CloudBoard>& rows,
                                        const std::set<std::string>& hold_back,
                                        const std::map<std::string, std::uint32_t>& unparseable_counts) {
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    {
        // The matcher lives in this block alone, so its views are gone before the second loop
        // starts changing boards.
        const BoardMatcher matcher(working.boards);
        for (const auto& row : rows) {
            const std::size_t at = matcher.match(row);
            if (at == BoardMatcher::npos)
                continue;
            const model::Board& l = working.boards[at];
            // Refers to the board's id and to the row without copying, so both the working list
            // and rows must stay in place until the second loop ends.
            Entry e{l.id, &row, std::nullopt, std::nullopt, working.cloud_metadata_baselines.find(l.id)};
            // A row ahead of the local version proposes no name or folder here, and its entry ends
            // up among the unchanged. At equal versions, with baseline "A" and cloud name "B", a
            // local "A" becomes "B", while a local "C" was renamed here and stays.
            if (l.sync_version >= row.sync_version) {
                const auto& b = e.baseline;
                const bool has_baseline = b != working.cloud_metadata_baselines.end();
                // A value still equal to the cloud's last one was not changed here: the cloud's
                // new one wins. Without a baseline only a synced board takes it.
                if (row.name != l.name && (has_baseline ? l.name == b->second.name : l.synced))
                    e.new_name = row.name;
                if (row.parent_id != l.parent_id &&
                    (has_baseline ? l.parent_id == b->second.parent_id : l.synced))
                    e.new_parent = row.parent_id;
            }
            // Tested with the local board's id, which can differ from the row's when they matched
            // by cloud id. A held-back board appears in no result list and keeps its baseline.
            if (!hold_back.contains(e.id))
                entries.push_back(std::move(e));
        }
    }

    ListMetadataOutcome out;
    for (const auto& e : entries) {
        if (e.changes()) {
            FileResult r = apply_to_file(area, e, unparseable_counts);
            switch (r.outcome) {
            case Outcome::Applied:
                out.applied.push_back(e.id);
                break;
            case Outcome::Absent:
                out.absent.push_back(e.id);
                break;
            case Outcome::TooLarge:
                out.too_large.push_back(e.id);
                break;
            case Outcome::SetAside:
                out.set_aside.emplace_back(e.id, r.set_aside);
                break;
            case Outcome::FirstUnparseable:
                // Reported in two lists: as a failure with its text, and separately so that the
                // caller can tell a first unparseable read from other failures.
                out.first_unparseable.push_back(e.id);
                out.failed.emplace_back(e.id, r.text);
                // Skips the baseline as well. Recording the cloud's new name while the old one is
                // still in place would make the old name look like a local edit, and the cloud's
                // would no longer be taken over.
                continue;
            case Outcome::Failed:
                out.failed.emplace_back(e.id, r.text);
                continue;
            }
            if (auto* b = storage::find_board(working.boards, e.id)) {
                if (e.new_name)
                    b->name = *e.new_name;
                if (e.new_parent)
                    b->parent_id = *e.new_parent;
                b->updated_at = now_rfc3339();
                ++out.boards_changed;
            }
        } else {
            // Also covers boards whose local value was kept over the cloud's. Their baseline still
            // moves on: with local "C" and cloud "B" it becomes "B", and "C" goes on counting as
            // changed here.
            out.unchanged.push_back(e.id);
        }
        // An idle pull offers every row again: a baseline already holding the row's values stays.
        const auto& held = e.baseline;
        if (held == working.cloud_metadata_baselines.end() || held->second.name != e.row->name ||
            held->second.parent_id != e.row->parent_id)
            storage::record_cloud_metadata_baseline(working, e.id, e.row->name, e.row->parent_id);
    }
    if (out.boards_changed > 0)
        log::info(SYNC_LOG_TARGET, "Applied cloud list metadata (no sync_version bump) to " +
                                       std::to_string(out.boards_changed) + " board(s)");
    return out;
}

} // namespace tobrel::cloud::pull
