/*
 * Keeps two process-wide maps by board id: the write baselines and the edit tracks. The baseline
 * functions replace, copy out or erase whole entries. The edit functions change a track in place,
 * and its generation number links them: a caller reads edit_generation, later passes it to
 * begin_edit_tracking, and tracking starts only if no edit was recorded in between.
 */
#include "storage/registries.h"

#include "storage/sharded_map.h"

namespace tobrel::storage {
namespace {

ShardedMap<WriteBaseline>& baselines() {
    static ShardedMap<WriteBaseline> map;
    return map;
}

ShardedMap<EditTrack>& tracker() {
    static ShardedMap<EditTrack> map;
    return map;
}

} // namespace

void record_board_baseline(std::string_view board_id, WriteBaseline baseline) {
    baselines().put(board_id, baseline);
}

void record_write_baseline(std::string_view board_id, std::int32_t sync_version,
                           std::optional<FileStamp> stamp) {
    record_board_baseline(board_id, WriteBaseline{stamp, sync_version});
}

void record_board_version(std::string_view board_id, std::int32_t sync_version) {
    // Any stamp recorded earlier is dropped, as the whole baseline is replaced.
    record_board_baseline(board_id, WriteBaseline{std::nullopt, sync_version});
}

std::optional<WriteBaseline> board_baseline_of(std::string_view board_id) {
    return baselines().read(board_id, [](const WriteBaseline* b) -> std::optional<WriteBaseline> {
        if (!b)
            return std::nullopt;
        return *b;
    });
}

void forget_board_baseline(std::string_view board_id) {
    baselines().erase(board_id);
}

void record_board_edit(std::string_view board_id) {
    tracker().write(board_id, [](auto& map, const std::string& k) {
        // A board without a track gets one here, starting at generation 0, so its first edit makes
        // it 1.
        EditTrack& t = map[k];
        ++t.generation;
        t.tracked.reset();
    });
}

void record_element_edits(std::string_view board_id, const std::vector<std::string>& changed,
                          const std::vector<std::string>& removed) {
    tracker().write(board_id, [&](auto& map, const std::string& k) {
        EditTrack& t = map[k];
        ++t.generation;
        // The generation has already gone up, so an edit counts even when no ids are being
        // collected.
        if (!t.tracked)
            return;
        // An id sits in one set at a time, the one for its latest change. An id in both lists ends
        // up as removed, because that loop runs second.
        for (const auto& id : changed) {
            t.tracked->removed.erase(id);
            t.tracked->changed.insert(id);
        }
        for (const auto& id : removed) {
            t.tracked->changed.erase(id);
            t.tracked->removed.insert(id);
        }
    });
}

void clear_board_edit_tracking(std::string_view board_id) {
    tracker().write(board_id, [](auto& map, const std::string& k) {
        // Looks up without creating a track, and leaves the generation as it is.
        auto it = map.find(k);
        if (it != map.end())
            it->second.tracked.reset();
    });
}

void forget_board_edits(std::string_view board_id) {
    tracker().erase(board_id);
}

std::uint64_t edit_generation(std::string_view board_id) {
    return tracker().read(board_id,
                          [](const EditTrack* t) -> std::uint64_t { return t ? t->generation : 0; });
}

std::optional<TrackedEdits> tracked_edits(std::string_view board_id) {
    return tracker().read(board_id, [](const EditTrack* t) -> std::optional<TrackedEdits> {
        // No value means the edits are not itemised; a value with empty lists means tracking is on
        // and nothing has changed.
        if (!t || !t->tracked)
            return std::nullopt;
        return TrackedEdits{{t->tracked->changed.begin(), t->tracked->changed.end()},
                            {t->tracked->removed.begin(), t->tracked->removed.end()}};
    });
}

void begin_edit_tracking(std::string_view board_id, std::uint64_t expected_generation) {
    tracker().write(board_id, [&](auto& map, const std::string& k) {
        EditTrack& t = map[k];
        // If the caller read generation 4 and an edit made it 5, nothing starts, so that edit is
        // not missed. On a match, sets collected earlier are replaced by empty ones.
        if (t.generation == expected_generation)
            t.tracked.emplace();
    });
}

} // namespace tobrel::storage
