#pragma once
// What the parts of this module share: the board-list locks of two areas, and the placing of
// files that the transfer's journal builds on.
#include "core/result.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
// A folder's names in listing order ("." and ".." left out). open_error or read_error holds the
// errno that stopped the listing; names holds what was read before it.
struct Listing {
    std::vector<std::string> names;
    int open_error = 0;
    int read_error = 0;
};
Listing list_entries(const std::filesystem::path& dir);
// The ids of the "board-{id}.json" files in a boards folder (none when it cannot be read).
std::unordered_set<std::string> board_file_ids(const std::filesystem::path& boards_dir);
// Flushes each folder's entries, once per batch of placed files, before a source goes. With
// `copied`, first the whole file system holding the first folder, so copied contents are on disk
// too; renames alone need only the folders.
void flush_to_disk(const std::vector<std::filesystem::path>& dirs, bool copied);
// Flushes a folder's entries to disk.
void sync_dir(const std::filesystem::path& dir);
// Removes the ".moving." leftovers of processes that no longer run from a folder.
void remove_moving_leftovers(const std::filesystem::path& dir);

} // namespace tobrel::user_data::detail
