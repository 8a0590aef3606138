// The data location report and the reset to the default location.
#include "core/log.h"
#include "data_location/data_location.h"
#include "data_location/internal.h"
#include "device_config/device_config.h"
#include "storage/store.h"
#include "json/json.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tobrel::data_location {
namespace fs = std::filesystem;
namespace dc = device_config;

// A file that cannot be opened or parsed, or that has no "boards" array, counts as 0, so callers
// cannot tell a damaged file from an empty list.
std::uint64_t count_boards(const fs::path& boards_json) {
    std::ifstream in(boards_json, std::ios::binary);
    if (!in)
        return 0;
    std::ostringstream buf;
    buf << in.rdbuf();
    auto v = json::parse(buf.str());
    if (!v || !v->is_object())
        return 0;
    const json::Value* boards = v->find("boards");
    if (!boards || !boards->is_array())
        return 0;
    return boards->as_array().size();
}

Result<DataLocationInfo> get_data_location() {
    auto first = dc::load_device_config();
    if (!first)
        return fail(first.error());
    auto second = dc::load_device_config();
    if (!second)
        return fail(second.error());
    // Unavailable means a folder is configured but cannot be reached; with none configured this
    // stays false.
    const bool unavailable = second->data_directory && !dc::is_accessible_dir(*second->data_directory);
    auto in_use = dc::effective_data_dir();
    if (!in_use)
        return fail(in_use.error());
    DataLocationInfo info;
    info.size = dir_size(*in_use);
    struct stat st;
    // The top-level boards.json wins; the one under local/ is counted only when the first is
    // absent, so the two are never added up.
    if (::stat((*in_use / "boards.json").c_str(), &st) == 0) {
        info.board_count = count_boards(*in_use / "boards.json");
    } else if (::stat((*in_use / "local" / "boards.json").c_str(), &st) == 0) {
        info.board_count = count_boards(*in_use / "local" / "boards.json");
    }
    info.path = dc::lossy_text(*in_use);
    info.is_writable = can_write_to(*in_use);
    info.is_unavailable = unavailable;
    // An unreachable custom folder is reported as default too, and configured_path then tells the
    // caller which folder was meant.
    info.is_default = !first->data_directory || unavailable;
    if (unavailable)
        info.configured_path = first->data_directory;
    return info;
}

// Changes only the configuration and moves no data. The config is loaded first so that its other
// fields survive the save, and a failed save returns before the folder record is touched.
Result<void> reset_data_location() {
    auto config = dc::load_device_config();
    if (!config)
        return fail(config.error());
    config->data_directory.reset();
    config->migrated_at.reset();
    if (auto r = dc::save_device_config(*config); !r)
        return r;
    // The default folder is taken as it is now (its old data may have been deleted since).
    if (auto app = dc::app_data_dir())
        storage::forget_data_folder(*app);
    log::info("app_lib::device_config", "Reset data location to default");
    log::info(detail::TARGET, "Data location reset to default");
    return {};
}

} // namespace tobrel::data_location
