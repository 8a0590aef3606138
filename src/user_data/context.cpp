// The user context commands and the local data inventory: nothing here changes a file (resolving
// local/ creates that folder, as every resolution does).
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/utf8.h"
#include "device_config/device_config.h"
#include "security/validate.h"
#include "storage/data_area.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;

// The word local stands for having no current user, so callers get a text in either case.
std::string get_user_context() {
    return storage::current_user_id().value_or("local");
}

Result<void> check_acting_user(std::string_view) {
    return {};
}

Result<void> set_user_context(const std::optional<std::string>& user_id) {
    // No value means signed out and has nothing to validate; an id is checked before it is stored.
    if (user_id) {
        if (auto r = security::validate_user_id(*user_id); !r)
            return r;
        if (auto r = check_acting_user(*user_id); !r)
            return r;
    }
    return storage::set_current_user(user_id);
}

// Has no way to report an error: if the local folder cannot be resolved, the caller gets the
// default status.
LocalBoardsStatus check_local_boards() {
    LocalBoardsStatus status;
    auto local = storage::local_data_dir();
    if (!local)
        return status;
    const fs::path state = *local / "sync-state.json";
    if (exists_no_follow(state)) {
        auto doc = board_purge::read_json_file(state);
        if (!doc) {
            // A file that exists but cannot be read is reported as having pending operations, so
            // possible queued work is not passed off as none.
            status.hasPendingSyncOperations = true;
        } else {
            const json::Value* ops = doc->find("pendingOperations");
            status.hasPendingSyncOperations = ops && ops->is_array() && !ops->as_array().empty();
        }
    }
    // Images are counted only beside a board list, and hasLocalBoards follows from the listed
    // boards alone.
    if (exists_no_follow(*local / "boards.json")) {
        status.boardCount = count_listed_boards(*local / "boards.json");
        status.imageCount = count_regular_files(*local / "images");
    }
    status.hasLocalBoards = status.boardCount > 0;
    return status;
}

Result<std::vector<std::string>> list_users() {
    auto base = device_config::effective_data_dir();
    if (!base)
        return fail(base.error());
    const fs::path users = *base / "users";
    std::vector<std::string> out;
    struct stat st {};
    // Any failure of this stat, not just a missing folder, gives an empty list and no error.
    if (::stat(users.c_str(), &st) != 0)
        return out;
    const detail::Listing listing = detail::list_entries(users);
    if (listing.open_error != 0)
        return fail("Failed to read users directory: " + os_error_text(listing.open_error));
    if (listing.read_error != 0)
        return fail("Failed to read directory entry: " + os_error_text(listing.read_error));
    for (const std::string& name : listing.names) {
        struct stat entry {};
        // stat follows links, so a link to a folder is listed too. An entry that cannot be
        // examined is passed over and does not fail the listing.
        if (::stat((users / name).c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode))
            continue;
        // Folders whose names are not valid user ids are left out, so each returned name passes
        // the same check that set_user_context makes.
        if (!utf8::is_valid(name) || !security::validate_user_id(name))
            continue;
        out.push_back(name);
    }
    return out;
}

} // namespace tobrel::user_data
