// Moving data of the old top-level layout (boards.json, boards/, images/, sync-state.json and
// quarantine/ directly in the application data folder) into the signed-out area local/.
//
// The top-level boards.json alone marks the old layout, so it moves last: a run that fails or is
// killed part-way leaves it where it was, and the next start-up takes the run up again (entries
// already moved stay; what was copied but not yet removed at the top is skipped and left there).
// Every move goes through move_path, so local/ may lie on another file system.
#include "storage/store.h"
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "device_config/device_config.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;

namespace {

bool can_examine(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A folder of the old layout; a link there is not followed (its target's content stays put).
bool is_real_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> make_folder(const fs::path& p, const std::string& failure) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec)
        return fail(failure + os_error_text(ec.value()));
    return {};
}

// Moves a folder's entries into `to` and removes the emptied folder (kept when entries were left).
Result<void> move_folder(const fs::path& from, const fs::path& to) {
    auto skipped = move_dir_contents(from, to);
    if (!skipped)
        return fail(skipped.error());
    (void)::rmdir(from.c_str());
    return {};
}

ClaimResult nothing_moved() {
    ClaimResult r;
    r.destination = "local";
    r.timestamp = now_rfc3339();
    return r;
}

} // namespace

Result<bool> has_legacy_data() {
    auto app = device_config::app_data_dir();
    if (!app)
        return fail(app.error());
    auto base = device_config::effective_data_dir();
    const fs::path local_list = (base ? *base : *app) / "local" / "boards.json";
    return can_examine(*app / "boards.json") && !can_examine(local_list);
}

Result<ClaimResult> run_legacy_migration() {
    auto app = device_config::app_data_dir();
    if (!app)
        return fail(app.error());
    auto legacy = has_legacy_data();
    if (!legacy)
        return fail(legacy.error());
    if (!*legacy)
        return nothing_moved();
    log::info(LOG_TARGET, "Starting legacy data migration to local/ directory");
    const auto gate = storage::hold_data_areas(); // no data move copies the folders meanwhile
    auto local = storage::local_data_dir();
    if (!local)
        return fail(local.error());
    if (auto r = make_folder(*local / "boards", "Failed to create local boards directory: "); !r)
        return fail(r.error());
    if (auto r = make_folder(*local / "images", "Failed to create local images directory: "); !r)
        return fail(r.error());

    if (is_real_folder(*app / "boards")) {
        if (auto r = move_folder(*app / "boards", *local / "boards"); !r)
            return fail(r.error());
        log::info(LOG_TARGET, "Moved boards/ to local/boards/");
    }
    std::uint64_t images = 0;
    if (is_real_folder(*app / "images")) {
        images = count_regular_files(*app / "images");
        if (auto r = move_folder(*app / "images", *local / "images"); !r)
            return fail(r.error());
        log::info(LOG_TARGET, "Moved images/ to local/images/ (" + std::to_string(images) + " files)");
    }
    if (can_examine(*app / "sync-state.json") && !can_examine(*local / "sync-state.json")) {
        std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
        if (auto r = move_path(*app / "sync-state.json", *local / "sync-state.json"); !r)
            return fail("Failed to move sync-state.json: " + r.error());
        log::info(LOG_TARGET, "Moved sync-state.json to local/");
    }
    if (is_real_folder(*app / "quarantine")) {
        if (auto r = make_folder(*local / "quarantine", "Failed to create local quarantine directory: "); !r)
            return fail(r.error());
        if (auto r = move_folder(*app / "quarantine", *local / "quarantine"); !r)
            return fail(r.error());
        log::info(LOG_TARGET, "Moved quarantine/ to local/quarantine/");
    }
    // Last, so that until here the next start-up still sees the old layout and finishes the move.
    std::uint64_t boards = 0;
    auto list_lock = storage::lock_board_list(*local); // a board created meanwhile is never overwritten
    if (can_examine(*app / "boards.json") && !can_examine(*local / "boards.json")) {
        if (auto r = move_path(*app / "boards.json", *local / "boards.json"); !r)
            return fail("Failed to move boards.json: " + r.error());
        log::info(LOG_TARGET, "Moved boards.json to local/");
        boards = count_listed_boards(*local / "boards.json");
    }
    log::info(LOG_TARGET, "Legacy migration complete: " + std::to_string(boards) + " boards, " +
                              std::to_string(images) + " images");
    ClaimResult done = nothing_moved();
    done.migrated = true;
    done.boards_count = boards;
    done.images_count = images;
    return done;
}

} // namespace tobrel::user_data
