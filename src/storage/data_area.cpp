#include "storage/data_area.h"

#include "core/atomic_write.h"
#include "security/validate.h"
#include "storage/area_gate.h"
#include "storage/locks.h"

#include <cerrno>
#include <map>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

std::mutex CURRENT_USER_MUTEX;
std::optional<std::string> CURRENT_USER;

Result<void> create_dirs(const fs::path& p, const char* what) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec)
        return fail(std::string(what) + os_error_text(ec.value()));
    // create_directories succeeds on an existing non-directory only on some library versions.
    if (!fs::is_directory(p, ec))
        return fail(std::string(what) + os_error_text(ENOTDIR));
    return {};
}

} // namespace

std::optional<std::string> current_user_id() {
    std::lock_guard lock(CURRENT_USER_MUTEX);
    return CURRENT_USER;
}

Result<void> set_current_user(std::optional<std::string> user_id) {
    if (user_id)
        if (auto r = security::validate_user_id(*user_id); !r)
            return r;
    std::lock_guard lock(CURRENT_USER_MUTEX);
    CURRENT_USER = std::move(user_id);
    return {};
}

Result<fs::path> user_data_dir(const std::string& user_id) {
    if (auto r = security::validate_user_id(user_id); !r)
        return fail(r.error());
    auto base = device_config::effective_data_dir();
    if (!base)
        return fail(base.error());
    fs::path dir = *base / "users" / user_id;
    if (auto r = create_dirs(dir, "Failed to create user data directory: "); !r)
        return fail(r.error());
    return dir;
}

Result<fs::path> local_data_dir() {
    auto base = device_config::effective_data_dir();
    if (!base)
        return fail(base.error());
    fs::path dir = *base / "local";
    if (auto r = create_dirs(dir, "Failed to create local data directory: "); !r)
        return fail(r.error());
    return dir;
}

Result<fs::path> area_folder(const fs::path& root, std::string_view name, std::string_view create_error) {
    fs::path dir = root / std::string(name);
    auto is_link = [&] {
        struct stat st {};
        return ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    auto refused = [&] {
        return fail("The " + std::string(name) +
                    " folder of the data area is a symbolic link, which is not followed");
    };
    if (is_link())
        return refused();
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(std::string(create_error) + os_error_text(errno));
    if (is_link())
        return refused();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return fail(std::string(create_error) + os_error_text(ENOTDIR));
    return dir;
}

std::size_t remove_leftover_temp_files(const DataArea& area) {
    std::size_t n = remove_orphaned_temp_files(area.root);
    for (const char* sub : {"boards", "images"})
        n += remove_orphaned_temp_files(area.root / sub);
    return n;
}

std::size_t remove_leftover_temp_files_everywhere() {
    auto app = app_data_dir();
    if (!app)
        return 0;
    std::size_t n = remove_orphaned_temp_files(*app);
    std::vector<fs::path> roots{*app / "local"};
    std::error_code ec;
    for (fs::directory_iterator it(*app / "users", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            roots.push_back(it->path());
    for (const auto& root : roots)
        n += remove_leftover_temp_files(DataArea{root, std::nullopt});
    return n;
}

Result<fs::path> DataArea::boards_dir() const {
    return area_folder(root, "boards", "Failed to create boards directory: ");
}

// The data directory is locked at start-up (or on the first store operation) and stays locked
// until exit, so a second running instance cannot write the same boards.
Result<void> hold_instance_lock() {
    auto app = app_data_dir();
    if (!app)
        return fail(app.error());
    static std::mutex mutex;
    static std::map<fs::path, InstanceLock> held;
    std::lock_guard lock(mutex);
    if (held.count(*app))
        return {};
    auto acquired = lock_data_directory(*app);
    if (!acquired)
        return fail(acquired.error());
    held.emplace(*app, std::move(*acquired));
    return {};
}

Result<DataArea> resolve_data_area() {
    if (auto r = hold_instance_lock(); !r)
        return fail(r.error());
    auto hold = enter_area_gate(); // before the directory is resolved: after a move, the new one
    auto user = current_user_id();
    auto root = user ? user_data_dir(*user) : local_data_dir();
    if (!root)
        return fail(root.error());
    return DataArea{std::move(*root), std::move(user), std::move(hold)};
}

Result<fs::path> boards_dir() {
    auto area = resolve_data_area();
    if (!area)
        return fail(area.error());
    return area->boards_dir();
}

} // namespace tobrel::storage
