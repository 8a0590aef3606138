#pragma once
// Shared between the files of this module; not for other modules.
#include "core/result.h"

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::data_location::detail {

inline constexpr const char* TARGET = "app_lib::data_location";
inline constexpr std::size_t CHUNK = 1 << 20;

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t n);
    std::string hex(); // 64 lower-case digits; ends the digest

private:
    EVP_MD_CTX* ctx_;
};

// Directories already entered, by device and inode.
using Visited = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Names of the application data directory that belong to the device, not to the data: they are
// neither copied nor compared nor deleted with the data.
bool is_device_entry(const std::string& name);
// The top-level names of `source` that a move copies.
std::vector<std::string> data_names(const std::filesystem::path& source, bool source_is_app_dir);

// Canonical form, or the path unchanged when it cannot be made canonical.
std::filesystem::path canonical_or_same(const std::filesystem::path& p);
// a equals b, or lies inside it (component by component, both canonical).
bool same_or_inside(const std::filesystem::path& a, const std::filesystem::path& b);

// The named top-level entries of a and b match in names and file sizes, recursively.
bool trees_match(const std::filesystem::path& a, const std::filesystem::path& b,
                 const std::vector<std::string>& names);
// Every regular file under the named entries has the same SHA-256 in a and b. A failure text
// when a file cannot be read.
Result<bool> contents_match(const std::filesystem::path& a, const std::filesystem::path& b,
                            const std::vector<std::string>& names);

// Removes the named entries of the directory `dir` without following links. A directory that
// refuses the removal of its entries is given write permission first (the move created it).
Result<void> remove_entries(const std::filesystem::path& dir, const std::vector<std::string>& names);

// One entry of a directory as recorded for a later deletion (not following links).
struct RecordedEntry {
    std::string path; // relative, "/"-separated
    std::string kind; // "file", "dir", "link", "other"
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
};
// The named entries of dir and everything below them, parents before children; links are
// recorded as links and not entered.
std::vector<RecordedEntry> record_entries(const std::filesystem::path& dir,
                                          const std::vector<std::string>& names);

// The names recorded by the running or interrupted move.
struct MoveEntries {
    std::string target;
    std::vector<std::string> names;
};
Result<void> save_move_entries(const MoveEntries& entries);
std::optional<MoveEntries> load_move_entries();
void clear_move_entries();

// Records that `replaced` was left behind by a move to `successor`.
Result<void> record_replaced(const std::filesystem::path& replaced, const std::filesystem::path& successor,
                             const std::vector<RecordedEntry>& entries);

// Whether a move holds the slot in this process.
bool move_running();

} // namespace tobrel::data_location::detail

namespace tobrel::data_location {
struct DataLocationValidation;
namespace detail {
// check_data_location, also answering the canonical path it judged when the candidate is valid.
Result<DataLocationValidation> check_candidate_canonical(std::string_view path,
                                                         std::filesystem::path& canonical);
} // namespace detail
} // namespace tobrel::data_location
