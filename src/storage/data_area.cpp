#include "storage/data_area.h"

#include "core/atomic_write.h"
#include "security/validate.h"
#include "storage/area_gate.h"
#include "storage/locks.h"
#include "storage/read_capped.h"
#include "json/json.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sys/stat.h>

#include <cstdint>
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

// The folders this process has used as a data folder or a data area, each with the device and
// inode it had then, and the areas whose boards.json it has seen. A folder of this run that is
// gone, or is another folder now (the empty mount point under a disk that went away), is the
// user's data folder become unreachable, never a place to begin a new one.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
std::mutex OPENED_MUTEX;
std::map<fs::path, FolderIdentity> OPENED_FOLDERS;
std::set<fs::path> LISTED_AREAS;
std::set<std::string> KNOWN_THIS_RUN; // chosen folders this run has recorded as holding areas
std::uint64_t OPENED_UNDER = 0;       // the application folder's setting they were learnt under

// Under OPENED_MUTEX: a new application data folder setting begins afresh.
void follow_app_dir_setting() {
    const std::uint64_t now = device_config::app_data_dir_settings();
    if (now == OPENED_UNDER)
        return;
    OPENED_UNDER = now;
    OPENED_FOLDERS.clear();
    LISTED_AREAS.clear();
    KNOWN_THIS_RUN.clear();
}

std::optional<FolderIdentity> identity_of(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

bool was_opened(const fs::path& dir) {
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    return OPENED_FOLDERS.count(dir) != 0;
}

// The folder as this run knows it: the same one as before, or (first use) recorded now. Nothing
// is created here.
Result<void> check_same_folder(const fs::path& dir, const fs::path& data_folder) {
    const auto now = identity_of(dir);
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    auto it = OPENED_FOLDERS.find(dir);
    if (it == OPENED_FOLDERS.end()) {
        if (now)
            OPENED_FOLDERS.emplace(dir, *now);
        return {};
    }
    if (now && *now == it->second)
        return {};
    return fail(data_folder_gone_text(data_folder));
}

// A data area's folder: checked against this run's record when it has one (and then never made
// again), otherwise made when missing and recorded.
Result<void> open_area_folder(const fs::path& base, const fs::path& dir, const char* create_error) {
    if (auto r = check_same_folder(base, base); !r)
        return r;
    if (was_opened(dir))
        return check_same_folder(dir, base);
    if (auto r = create_dirs(dir, create_error); !r)
        return r;
    return check_same_folder(dir, base);
}

// The chosen data folders that have held a data area, kept in the application data folder across
// runs: such a folder found empty at a later start (no local/, no users/) is the mount point of a
// disk that is not connected, not a new folder to begin in.
constexpr const char* KNOWN_DATA_FOLDERS_FILE = "known_data_folders.json";
std::mutex KNOWN_FILE_MUTEX;

std::vector<std::string> read_known_folders() {
    std::vector<std::string> out;
    auto app = app_data_dir();
    if (!app)
        return out;
    auto bytes = read_file_capped(*app / KNOWN_DATA_FOLDERS_FILE, KNOWN_DATA_FOLDERS_FILE);
    if (!bytes)
        return out;
    auto value = json::parse(*bytes);
    const json::Value* folders = value && value->is_object() ? value->find("folders") : nullptr;
    if (folders && folders->is_array())
        for (const auto& f : folders->as_array())
            if (f.is_string())
                out.push_back(f.as_string());
    return out;
}

void write_known_folders(const std::vector<std::string>& folders) {
    auto app = app_data_dir();
    if (!app)
        return;
    json::Array list;
    for (const auto& f : folders)
        list.emplace_back(f);
    auto text = json::to_pretty_text(json::Value(json::Object{{"folders", json::Value(std::move(list))}}));
    if (text)
        (void)atomic_write(*app / KNOWN_DATA_FOLDERS_FILE, *text);
}

bool is_known_folder(const fs::path& folder) {
    std::lock_guard lock(KNOWN_FILE_MUTEX);
    const auto known = read_known_folders();
    return std::find(known.begin(), known.end(), folder.string()) != known.end();
}

void record_known_folder(const fs::path& folder) {
    {
        std::lock_guard lock(OPENED_MUTEX);
        follow_app_dir_setting();
        if (!KNOWN_THIS_RUN.insert(folder.string()).second)
            return;
    }
    std::lock_guard lock(KNOWN_FILE_MUTEX);
    auto known = read_known_folders();
    if (std::find(known.begin(), known.end(), folder.string()) != known.end())
        return;
    known.push_back(folder.string());
    write_known_folders(known);
}

bool holds_no_area(const fs::path& folder) {
    struct stat st {};
    return ::lstat((folder / "local").c_str(), &st) != 0 && ::lstat((folder / "users").c_str(), &st) != 0;
}

struct FolderInUse {
    fs::path path;
    bool chosen = false; // the configured folder, not the application's own
};

// The data folder in use: the configured one, or the application data folder. A configured
// folder this run has used and that cannot be reached now is not replaced by the default one, and
// one that held data areas in an earlier run and stands empty now is not begun in afresh.
Result<FolderInUse> data_folder_in_use() {
    if (auto config = device_config::load_device_config(); config && config->data_directory) {
        const fs::path configured(*config->data_directory);
        const bool reachable = device_config::is_accessible_dir(configured);
        if (was_opened(configured) && !reachable)
            return fail(data_folder_gone_text(configured));
        if (reachable) {
            if (!was_opened(configured) && holds_no_area(configured) && is_known_folder(configured))
                return fail(data_folder_gone_text(configured));
            return FolderInUse{configured, true};
        }
    }
    auto base = device_config::effective_data_dir();
    if (!base)
        return fail(base.error());
    return FolderInUse{std::move(*base), false};
}
} // namespace

std::string data_folder_gone_text(const fs::path& data_folder) {
    return "Your data folder is no longer available: " + device_config::lossy_text(data_folder) +
           " cannot be found (its disk may have been removed or disconnected). Nothing is saved until it "
           "is back; your changes are kept in this window and saved once the folder is available again.";
}

void record_board_list_seen(const fs::path& area_root) {
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    LISTED_AREAS.insert(area_root);
}

void record_board_list_removed(const fs::path& area_root) {
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    LISTED_AREAS.erase(area_root);
}

void forget_data_folder(const fs::path& dir) {
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    const auto inside = [&](const fs::path& p) {
        auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
        return d == dir.end();
    };
    std::erase_if(OPENED_FOLDERS, [&](const auto& entry) { return inside(entry.first); });
    std::erase_if(LISTED_AREAS, inside);
    std::erase_if(KNOWN_THIS_RUN, [&](const std::string& f) { return inside(fs::path(f)); });
    std::lock_guard file_lock(KNOWN_FILE_MUTEX);
    auto known = read_known_folders();
    if (std::erase_if(known, [&](const std::string& f) { return inside(fs::path(f)); }) > 0)
        write_known_folders(known);
}

std::optional<UnreachableDataFolder> unreachable_data_folder() {
    auto config = device_config::load_device_config();
    if (!config || !config->data_directory)
        return std::nullopt;
    const fs::path configured(*config->data_directory);
    if (!device_config::is_accessible_dir(configured))
        return UnreachableDataFolder{configured, true};
    if (holds_no_area(configured) && is_known_folder(configured))
        return UnreachableDataFolder{configured, false};
    return std::nullopt;
}

Result<void> check_board_list_may_begin(const DataArea& area) {
    {
        std::lock_guard lock(OPENED_MUTEX);
        follow_app_dir_setting();
        if (LISTED_AREAS.count(area.root) == 0)
            return {};
    }
    return fail(data_folder_gone_text(area.root.parent_path().filename() == "users"
                                          ? area.root.parent_path().parent_path()
                                          : area.root.parent_path()));
}

#ifdef TOBREL_TEST_HOOKS
void forget_data_folders_for_tests() {
    std::lock_guard lock(OPENED_MUTEX);
    follow_app_dir_setting();
    OPENED_FOLDERS.clear();
    LISTED_AREAS.clear();
    KNOWN_THIS_RUN.clear();
}
#endif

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
    auto base = data_folder_in_use();
    if (!base)
        return fail(base.error());
    fs::path dir = base->path / "users" / user_id;
    if (auto r = open_area_folder(base->path, dir, "Failed to create user data directory: "); !r)
        return fail(r.error());
    if (base->chosen)
        record_known_folder(base->path);
    return dir;
}

Result<fs::path> local_data_dir() {
    auto base = data_folder_in_use();
    if (!base)
        return fail(base.error());
    fs::path dir = base->path / "local";
    if (auto r = open_area_folder(base->path, dir, "Failed to create local data directory: "); !r)
        return fail(r.error());
    if (base->chosen)
        record_known_folder(base->path);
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
