#include "storage/data_area.h"

#include "core/atomic_write.h"
#include "security/validate.h"
#include "storage/locks.h"

#include <map>

#include <cstdlib>
#include <mutex>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

std::mutex CURRENT_USER_MUTEX;
std::optional<std::string> CURRENT_USER;

Result<void> create_dirs(const fs::path& p, const char* what) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return fail(std::string(what) + os_error_text(ec.value()));
    // create_directories succeeds on an existing non-directory only on some library versions.
    if (!fs::is_directory(p, ec)) return fail(std::string(what) + os_error_text(ENOTDIR));
    return {};
}

} // namespace

std::optional<std::string> current_user_id() {
    std::lock_guard lock(CURRENT_USER_MUTEX);
    return CURRENT_USER;
}

Result<void> set_current_user(std::optional<std::string> user_id) {
    if (user_id)
        if (auto r = security::validate_user_id(*user_id); !r) return r;
    std::lock_guard lock(CURRENT_USER_MUTEX);
    CURRENT_USER = std::move(user_id);
    return {};
}

Result<fs::path> user_data_dir(const std::string& user_id) {
    if (auto r = security::validate_user_id(user_id); !r) return fail(r.error());
    auto base = device_config::effective_data_dir();
    if (!base) return fail(base.error());
    fs::path dir = *base / "users" / user_id;
    if (auto r = create_dirs(dir, "Failed to create user data directory: "); !r) return fail(r.error());
    return dir;
}

Result<fs::path> local_data_dir() {
    auto base = device_config::effective_data_dir();
    if (!base) return fail(base.error());
    fs::path dir = *base / "local";
    if (auto r = create_dirs(dir, "Failed to create local data directory: "); !r) return fail(r.error());
    return dir;
}

Result<fs::path> DataArea::boards_dir() const {
    fs::path dir = boards_folder();
    if (auto r = create_dirs(dir, "Failed to create boards directory: "); !r) return fail(r.error());
    return dir;
}

// The data directory is locked at start-up (or on the first store operation) and stays locked
// until exit, so a second running instance cannot write the same boards.
Result<void> hold_instance_lock() {
    auto app = app_data_dir();
    if (!app) return fail(app.error());
    static std::mutex mutex;
    static std::map<fs::path, InstanceLock> held;
    std::lock_guard lock(mutex);
    if (held.count(*app)) return {};
    auto acquired = lock_data_directory(*app);
    if (!acquired) return fail(acquired.error());
    held.emplace(*app, std::move(*acquired));
    return {};
}

Result<DataArea> resolve_data_area() {
    if (auto r = hold_instance_lock(); !r) return fail(r.error());
    auto hold = enter_area_gate(); // before the directory is resolved: after a move, the new one
    auto user = current_user_id();
    auto root = user ? user_data_dir(*user) : local_data_dir();
    if (!root) return fail(root.error());
    return DataArea{std::move(*root), std::move(user), std::move(hold)};
}

Result<fs::path> boards_dir() {
    auto area = resolve_data_area();
    if (!area) return fail(area.error());
    return area->boards_dir();
}

} // namespace tobrel::storage
