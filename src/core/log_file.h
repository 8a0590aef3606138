#pragma once
// The log file output: appends records to "<product>.log" in the log directory and rotates it by
// size. Rotated files are named "<product>_YYYY-MM-DD_HH-MM-SS.log" (UTC), so sorting the names
// sorts them by age; only the newest few are kept.
#include "core/log.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tobrel::log {

struct FileSettings {
    std::filesystem::path dir; // created with its parents when missing
    std::string product = "Tobrel";
    std::uint64_t max_bytes = 5'242'880; // a record that would pass this starts a new file
    std::size_t keep_rotated = 3;
    std::function<long long()> utc_seconds; // the clock for rotated names; the system clock if empty
};

// Opens the file for appending, rotating first when a leftover file is already at the limit, and
// prunes old rotated files. Fails with a plain sentence when the directory or file is unusable.
Result<std::shared_ptr<Output>> open_file_output(FileSettings settings);

// Installs standard output and the log file as the facility's outputs.
Result<void> install_file_logging(FileSettings settings);

// The name a rotation at the given time gives the current file.
std::string rotated_name(const std::string& product, long long utc_seconds);

// A record from the page: "webview", or "webview:<location>" when a location is given.
std::string page_target(std::string_view location);
void write_from_page(Level level, std::string_view location, std::string_view message);

} // namespace tobrel::log
