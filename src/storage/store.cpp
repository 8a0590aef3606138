/*
 * Couples changes of a board file with the matching change in what the store remembers of that
 * board. The file is written first and the memory follows only on success, so the two do not drift
 * apart when a write fails. The remaining functions pass through to the area gate and the
 * board-list lock.
 */
#include "storage/store.h"

#include "storage/area_gate.h"
#include "storage/board_files.h"
#include "storage/element_cache.h"
#include "storage/locks.h"
#include "storage/registries.h"

namespace tobrel::storage {

Result<void> write_board_from_cloud(const std::filesystem::path& boards_dir,
                                    const model::BoardData& document) {
    if (auto w = write_board_file(boards_dir, document); !w)
        return w;
    refresh_board_registries(document);
    return {};
}

Result<void> write_conflict_copy(const std::filesystem::path& boards_dir, const model::BoardData& copy) {
    if (auto w = write_board_file(boards_dir, copy); !w)
        return w;
    refresh_unopened_board_registries(copy);
    return {};
}

WriteResult rewrite_board_file(const std::filesystem::path& path, std::string_view board_id,
                               std::string_view bytes) {
    auto w = replace_board_file(path, bytes);
    if (w) {
        forget_board_elements(board_id);
        record_board_edit(board_id);
    }
    return w;
}

void forget_board(std::string_view board_id) {
    // The edit record is left in place here, so the board's edit generation does not start again
    // from zero.
    forget_board_baseline(board_id);
    forget_board_elements(board_id);
}

void forget_board_and_edits(std::string_view board_id) {
    forget_board(board_id);
    forget_board_edits(board_id);
}

#ifdef TOBREL_TEST_HOOKS
void forget_cached_elements(std::string_view board_id) {
    forget_board_elements(board_id);
}

std::optional<std::int32_t> baseline_version_for_tests(std::string_view board_id) {
    if (auto b = board_baseline_of(board_id))
        return b->sync_version;
    return std::nullopt;
}

void record_board_version_for_tests(std::string_view board_id, std::int32_t sync_version) {
    record_board_version(board_id, sync_version);
}
#endif

AreaGateHold hold_data_areas() {
    return enter_area_gate();
}

std::optional<ClosedDataAreas> close_data_areas(const std::function<bool()>& give_up) {
    auto closed = close_area_gate(give_up);
    if (!closed)
        return std::nullopt;
    ClosedDataAreas out;
    // The shared_ptr takes its deleter here, where ClosedAreaGate is a complete type; the header
    // only declares it, yet reopen() can still destroy it there. Copies of the result share one
    // gate object, which lives until the last of them lets go.
    out.closed_ = std::make_shared<ClosedAreaGate>(std::move(*closed));
    return out;
}

std::unique_lock<std::mutex> lock_board_list(const std::filesystem::path& area_root) {
    // The qualifier is needed: unqualified, the call would find this very function and recurse.
    return detail::lock_board_list(area_root);
}

} // namespace tobrel::storage
