#pragma once
// The device's own files in the application data directory and the directory the data lives in.
//
// config.json records a custom data directory; migration_state.json records a data move under
// way. Both are replaced through atomic_write, so a crash mid-write leaves the old or the new
// text, never a torn file that would silently cost the custom directory or the move record.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::device_config {

inline constexpr const char* APP_IDENTIFIER = "com.tobrel.desktop";
inline constexpr const char* CONFIG_FILE = "config.json";
inline constexpr const char* MIGRATION_STATE_FILE = "migration_state.json";
inline constexpr const char* DEFAULT_CONFIG_VERSION = "1.0.0";

// The per-application data folder ($XDG_DATA_HOME or ~/.local/share, then the identifier),
// created with its parents when missing. A folder set with set_app_data_dir wins.
Result<std::filesystem::path> app_data_dir();
// For the shell (which may resolve the folder itself) and for tests; an empty path clears it.
void set_app_data_dir(std::filesystem::path dir);
// How many times set_app_data_dir was called: what was known of the folders in use belongs to
// the setting it was learnt under.
std::uint64_t app_data_dir_settings();

struct DeviceConfig {
    std::string version = DEFAULT_CONFIG_VERSION;
    std::optional<std::string> data_directory; // exactly as the caller gave it
    std::optional<std::string> migrated_at;    // RFC 3339 UTC
};

// Strict reading: a key given twice, a wrong type, a missing version or trailing text fails.
Result<DeviceConfig> parse_device_config(std::string_view text);
// Two-space pretty text, keys in file order, absent fields left out, no final newline.
std::string serialize_device_config(const DeviceConfig& config);

// The defaults when the file is missing, unreadable or corrupt (with a warning); fails only when
// the application data directory cannot be had.
Result<DeviceConfig> load_device_config();
Result<void> save_device_config(const DeviceConfig& config);
// Records `path` (as given) as the data directory; it must be a directory that can be listed.
Result<void> set_custom_data_directory(const std::string& path);
// The configured directory when it is accessible, otherwise the application data directory.
Result<std::filesystem::path> effective_data_dir();
// Exists, is a directory (after links) and can be listed.
bool is_accessible_dir(const std::filesystem::path& path);

// ---- The record of a data move under way. ----------------------------------------------------

enum class MigrationPhase { NotStarted = 1, Copying, Verifying, UpdatingConfig, Complete };
std::string_view phase_file_name(MigrationPhase phase); // "copying"
std::string_view phase_log_name(MigrationPhase phase);  // "Copying"

struct MigrationState {
    bool in_progress = false;
    std::optional<std::string> source_path;
    std::optional<std::string> target_path;
    std::optional<std::string> started_at;
    MigrationPhase phase = MigrationPhase::NotStarted;
};

Result<MigrationState> parse_migration_state(std::string_view text);
std::string serialize_migration_state(const MigrationState& state);

Result<std::filesystem::path> migration_state_path();
// None for a missing, unreadable or corrupt file (the last two with a warning); the file stays.
std::optional<MigrationState> load_migration_state(const std::filesystem::path& path);
Result<void> save_migration_state(const std::filesystem::path& path, const MigrationState& state);
Result<void> start_migration_state(const std::filesystem::path& source, const std::filesystem::path& target);
Result<void> set_migration_phase(MigrationPhase phase);
// A missing file is success.
Result<void> clear_migration_state(const std::filesystem::path& path);

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

} // namespace tobrel::device_config
