#pragma once
// What the parts of this module share: the board-list locks of two areas, and the placing of
// files that the transfer's journal builds on.
#include "core/result.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tobrel::user_data::detail {

inline constexpr std::string_view LOG_TARGET = "app_lib::user_data";

// Both areas' board-list locks, always taken in the byte order of their paths, so two transfers
// in opposite directions cannot deadlock. One lock when both name the same area.
struct ListLocks {
    std::unique_lock<std::mutex> first, second;
};
ListLocks lock_two_lists(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_area(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether something (a link included) is at the path.
bool exists_no_follow(const std::filesystem::path& p);
std::string lossy(const std::filesystem::path& name);

enum class Placed { Renamed, Copied };
// Puts `source` at `destination` (which must be free): a rename that never replaces, else a
// verified copy through a ".moving." name; the source stays after a copy. Failure:
// "Failed to move {name}: rename: {}, copy: {}".
Result<Placed> place_path(const std::filesystem::path& source, const std::filesystem::path& destination);
// A verified copy through a ".moving." temporary beside the destination; the source stays.
Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination);
// Removes a file, link or whole folder without following links.
Result<void> remove_no_follow(const std::filesystem::path& p);
// Flushes a folder's entries to disk.
void sync_dir(const std::filesystem::path& dir);
// Removes the ".moving." leftovers of processes that no longer run from a folder.
void remove_moving_leftovers(const std::filesystem::path& dir);

} // namespace tobrel::user_data::detail
