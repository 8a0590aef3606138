#include "cloud/pull/board_list_commit.h"

#include "core/atomic_write.h"
#include "json/record.h"
#include "model/board.h"
#include "storage/board_files.h"
#include "storage/registries.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <unistd.h>

namespace tobrel::cloud::pull {

namespace fs = std::filesystem;

namespace {

std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

} // namespace

Result<fs::path> set_aside_board_file(const fs::path& boards_dir, std::string_view board_id) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return set_aside_board_file(boards_dir, board_id,
                                static_cast<unsigned __int128>(
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

Result<fs::path> set_aside_board_file(const fs::path& boards_dir, std::string_view board_id, unsigned __int128 now_ns) {
    auto source = storage::board_file_path(boards_dir, board_id);
    if (!source) return fail(source.error());
    const std::string id(board_id);
    const std::string stem = "board-" + id + ".json.corrupt-" + u128_text(now_ns);
    // The rename is made inside the boards folder by name and never replaces an entry, so a taken
    // name is found by the rename itself rather than by a check that could race it.
    const int dir = ::open(source->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return fail("Failed to set aside board file " + id + ": " + os_error_text(errno));
    const std::string from = source->filename().string();
    for (int n = 1; n <= 8; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        if (::renameat2(dir, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
            ::fsync(dir);
            ::close(dir);
            storage::forget_board_baseline(id);
            storage::forget_board_edits(id);
            return source->parent_path() / name;
        }
        if (errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            return fail("Failed to set aside board file " + id + ": " + os_error_text(err));
        }
    }
    ::close(dir);
    return fail("Failed to set aside board file " + id + ": 8 candidate names were all taken");
}

namespace {

template <typename T>
const T& three_way(const T& b, const T& o, const T& t) {
    if (o == b) return t;
    if (t == b) return o;
    return t;
}

// Field by field, each taking the side that changed it (the file's when both did); the file's
// `synced` whenever the file's entry changed at all. Boards unchanged on one side are the other
// side as it is, which is every board of an idle pull.
model::Board merge_board(const model::Board& B, const model::Board& C, const model::Board& W) {
    if (C == B) return W;
    if (W == B) return C;
    model::Board merged;
    json::detail::for_each_field<model::Board>(
        [&](const auto& f) { merged.*f.member = three_way(B.*f.member, W.*f.member, C.*f.member); });
    merged.synced = C.synced;
    return merged;
}

} // namespace

Result<storage::BoardList> merge_board_lists(const storage::BoardList& base, const storage::BoardList& working,
                                             const storage::BoardList& current) {
    storage::BoardList out;
    // Boards are matched by id through indexes, the first board of an id in each list counting.
    auto index = [](const storage::BoardList& l) {
        std::unordered_map<std::string_view, const model::Board*> m;
        m.reserve(l.boards.size());
        for (const auto& b : l.boards) m.try_emplace(b.id, &b);
        return m;
    };
    const auto bi = index(base), wi = index(working), ci = index(current);
    auto find = [](const auto& m, const std::string& id) -> const model::Board* {
        auto it = m.find(id);
        return it == m.end() ? nullptr : it->second;
    };
    out.boards.reserve(current.boards.size() + working.boards.size());
    for (const auto& C : current.boards) {
        const model::Board* B = find(bi, C.id);
        const model::Board* W = find(wi, C.id);
        if (!B) {
            out.boards.push_back(C);
        } else if (W) {
            out.boards.push_back(merge_board(*B, C, *W));
        }
    }
    for (const auto& W : working.boards)
        if (!find(bi, W.id) && !find(ci, W.id)) out.boards.push_back(model::clone_board(W));

    std::set<std::string> ids;
    for (const auto* l : {&base, &working, &current})
        for (const auto& [id, _] : l->cloud_metadata_baselines) ids.insert(id);
    for (const auto& id : ids) {
        auto get = [&](const storage::BoardList& l) -> std::optional<storage::CloudMetadataBaseline> {
            auto it = l.cloud_metadata_baselines.find(id);
            if (it == l.cloud_metadata_baselines.end()) return std::nullopt;
            return it->second;
        };
        const auto b = get(base), o = get(working), t = get(current);
        const auto& r = three_way(b, o, t);
        if (r) out.cloud_metadata_baselines.emplace(id, *r);
    }
    out.version = three_way(base.version, working.version, current.version);
    out.last_migration = three_way(base.last_migration, working.last_migration, current.last_migration);
    out.migration_history = current.migration_history;
    return out;
}

Result<void> commit_merged_board_list(const storage::DataArea& area, storage::BoardList& base,
                                      const storage::BoardList& working) {
    // Held from the read to the write, so no board-list writer's change falls between the two.
    return storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        auto current = edit.load();
        if (!current) return fail(current.error());
        auto merged = merge_board_lists(base, working, *current);
        if (!merged) return fail(merged.error());
        base = working;
        return edit.save(*merged);
    });
}

} // namespace tobrel::cloud::pull
