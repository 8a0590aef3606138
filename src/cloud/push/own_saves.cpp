/*
 * Remembers in a small text file which saves were sent for each board, and reads them back.
 * Recording goes through the whole file: it is read into a map, the new send is appended to its
 * board, that board is trimmed, and the map is written out again in one atomic write. A file that
 * cannot be read counts as no sends. Both public functions take the same mutex around the file,
 * because the reader does not lock by itself.
 */
#include "cloud/push/own_saves.h"

#include "cloud/pull/pull.h"
#include "cloud/sync/sync_guard.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "storage/read_capped.h"

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>

namespace tobrel::cloud::push {
namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;

namespace {

std::mutex OWN_SAVES_LOCK;

fs::path own_saves_path(const storage::DataArea& area) {
    return area.root / "sent-saves.txt";
}

// One line per board: id, expected version and fingerprint, separated by spaces (ids and
// fingerprints hold none).
constexpr std::size_t KEPT_PER_BOARD = 4;

std::map<std::string, std::vector<OwnSave>> read_all(const fs::path& path) {
    std::map<std::string, std::vector<OwnSave>> out;
    auto bytes = storage::read_file_capped(path, "sent-saves.txt");
    if (!bytes)
        return out;
    std::istringstream in{std::string(bytes->begin(), bytes->end())};
    std::string id, version, fingerprint;
    while (in >> id >> version >> fingerprint) {
        std::int32_t v = 0;
        // The whole word must be a number in range: "7" passes, while "7x" stops early and drops
        // only its own triple, since all three words are already consumed.
        auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), v);
        if (ec != std::errc() || end != version.data() + version.size())
            continue;
        out[id].push_back(OwnSave{v, fingerprint});
    }
    return out;
}

} // namespace

void record_own_save(const storage::DataArea& area, const std::string& board_id,
                     std::int32_t expected_version, const model::BoardData& sent) {
    std::string fingerprint = pull::board_content_fingerprint(sent);
    // A space or newline inside the id would add words to the line and shift every triple read
    // after it.
    if (fingerprint.empty() || board_id.find_first_of(" \n") != std::string::npos)
        return;
    // Held from the read to the write, so two threads cannot start from the same old file and lose
    // one of the sends.
    std::lock_guard lock(OWN_SAVES_LOCK);
    const fs::path path = own_saves_path(area);
    auto all = read_all(path);
    auto& kept = all[board_id];
    kept.push_back(OwnSave{expected_version, std::move(fingerprint)});
    // Drops from the front, where the oldest are: a fifth send erases one entry and leaves four.
    if (kept.size() > KEPT_PER_BOARD)
        kept.erase(kept.begin(), kept.end() - KEPT_PER_BOARD);
    std::string text;
    for (const auto& [id, saves] : all)
        for (const auto& s : saves)
            text += id + " " + std::to_string(s.expected_version) + " " + s.fingerprint + "\n";
    if (auto w = atomic_write(path, text); !w)
        log::warn(SYNC_LOG_TARGET,
                  "Could not record the save being sent of board " + board_id + ": " + w.error());
}

std::vector<OwnSave> own_saves_of(const storage::DataArea& area, const std::string& board_id) {
    std::lock_guard lock(OWN_SAVES_LOCK);
    auto all = read_all(own_saves_path(area));
    auto it = all.find(board_id);
    if (it == all.end())
        return {};
    return it->second;
}

} // namespace tobrel::cloud::push
