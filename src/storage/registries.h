#pragma once
// The store's process-wide per-board registries, keyed by board id: the write baseline (what the
// store last wrote or read, for stale-write protection) and the edit tracker (a write counter
// and, while the cloud push asks for it, the ids of elements changed or removed locally). The
// element cache lives in element_cache.h. Other modules reach them only through store.h.
#include "core/atomic_write.h"
#include "storage/store.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::storage {

struct WriteBaseline {
    std::optional<FileStamp> stamp; // absent: only the version is known
    std::int32_t sync_version = 1;
    bool operator==(const WriteBaseline&) const = default;
};

void record_board_baseline(std::string_view board_id, WriteBaseline baseline);
void record_write_baseline(std::string_view board_id, std::int32_t sync_version,
                           std::optional<FileStamp> stamp);
void record_board_version(std::string_view board_id, std::int32_t sync_version);
std::optional<WriteBaseline> board_baseline_of(std::string_view board_id);
void forget_board_baseline(std::string_view board_id);

struct EditTrack {
    std::uint64_t generation = 0;
    struct Sets {
        std::set<std::string> changed;
        std::set<std::string> removed;
    };
    std::optional<Sets> tracked;
};

// A write whose element-level changes are not itemised: generation + 1, tracking ends.
void record_board_edit(std::string_view board_id);
// A patch write: generation + 1; while tracking, changed ids move to changed, removed to removed.
void record_element_edits(std::string_view board_id, const std::vector<std::string>& changed,
                          const std::vector<std::string>& removed);
// edit_generation, tracked_edits, begin_edit_tracking, clear_board_edit_tracking and
// forget_board_edits: store.h.

} // namespace tobrel::storage
