#include "cloud/pull/board_list_commit.h"

#include "core/atomic_write.h"
#include "model/board.h"
#include "storage/board_files.h"
#include "storage/store.h"
#include "json/record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdio.h>
#include <unistd.h>
#include <unordered_map>

namespace tobrel::cloud::pull {

namespace fs = std::filesystem;

namespace {

std::string u128_text(unsigned __int128 v) {
    if (v == 0)
        return "0";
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
    return set_aside_board_file(
        boards_dir, board_id,
        static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

Result<fs::path> set_aside_board_file(const fs::path& boards_dir, std::string_view board_id,
                                      unsigned __int128 now_ns) {
    auto source = storage::board_file_path(boards_dir, board_id);
    if (!source)
        return fail(source.error());
    const std::string id(board_id);
    const std::string stem = "board-" + id + ".json.corrupt-" + u128_text(now_ns);
    // The rename is made inside the boards folder by name and never replaces an entry, so a taken
    // name is found by the rename itself rather than by a check that could race it.
    const int dir = ::open(source->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return fail("Failed to set aside board file " + id + ": " + os_error_text(errno));
    const std::string from = source->filename().string();
    for (int n = 1; n <= 8; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        if (::renameat2(dir, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
            ::fsync(dir);
            ::close(dir);
            storage::forget_board_and_edits(id);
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

template <typename T> const T& three_way(const T& b, const T& o, const T& t) {
    if (o == b)
        return t;
    if (t == b)
        return o;
    return t;
}

bool same_baseline(const storage::CloudMetadataBaseline* x, const storage::CloudMetadataBaseline* y) {
    return x == y || (x && y && *x == *y);
}

// Field by field, each taking the side that changed it (the file's when both did); the file's
// `synced` whenever the file's entry changed at all. Boards unchanged on one side are the other
// side as it is, which is every board of an idle pull: only boards both sides changed are built.
const model::Board* merge_board(const model::Board& B, const model::Board& C, const model::Board& W,
                                std::vector<std::unique_ptr<model::Board>>& built) {
    if (C == B)
        return &W;
    if (W == B)
        return &C;
    auto merged = std::make_unique<model::Board>();
    json::detail::for_each_field<model::Board>(
        [&](const auto& f) { merged.get()->*f.member = three_way(B.*f.member, W.*f.member, C.*f.member); });
    merged->synced = C.synced;
    built.push_back(std::move(merged));
    return built.back().get();
}

// Reads, merges and saves under the list lock; `merged` is set once the merge is made, after
// which the caller's base is due to become its working list (even if the write then fails).
Result<void> write_merged(const storage::DataArea& area, const storage::BoardList& base,
                          const storage::BoardList& working, bool& merged) {
    // Held from the read to the write, so no board-list writer's change falls between the two.
    return storage::update_board_list(area, [&](const storage::BoardListEdit& edit) -> Result<void> {
        std::string on_disk;
        auto current = edit.load(on_disk);
        if (!current)
            return fail(current.error());
        MergedBoardList m = merge_board_list_view(base, working, *current);
        merged = true;
        // An idle pull merges to the very bytes on disk: nothing is rewritten then.
        return edit.save(std::move(m.view), on_disk);
    });
}

thread_local std::uint64_t BASE_REPLACEMENTS = 0;

} // namespace

std::uint64_t base_replacements_on_this_thread() {
    return BASE_REPLACEMENTS;
}

void count_base_replaced() {
    ++BASE_REPLACEMENTS;
}

MergedBoardList merge_board_list_view(const storage::BoardList& base, const storage::BoardList& working,
                                      const storage::BoardList& current) {
    MergedBoardList out;
    storage::BoardListView& v = out.view;
    // Boards are matched by id through one index, the first board of an id in each list counting.
    struct Sides {
        const model::Board* base = nullptr;
        const model::Board* working = nullptr;
        const model::Board* current = nullptr;
    };
    std::unordered_map<std::string_view, Sides> index;
    index.reserve(current.boards.size() + working.boards.size() / 8 + 8);
    auto add = [&](const storage::BoardList& l, const model::Board* Sides::*side) {
        for (const auto& b : l.boards) {
            const model::Board*& slot = index[b.id].*side;
            if (!slot)
                slot = &b;
        }
    };
    add(current, &Sides::current);
    add(base, &Sides::base);
    add(working, &Sides::working);
    v.boards.reserve(current.boards.size() + working.boards.size());
    for (const auto& C : current.boards) {
        const Sides& s = index.find(C.id)->second;
        if (!s.base) {
            v.boards.push_back(&C);
        } else if (s.working) {
            v.boards.push_back(merge_board(*s.base, C, *s.working, out.built));
        }
    }
    for (const auto& W : working.boards) {
        const Sides& s = index.find(W.id)->second;
        if (!s.base && !s.current)
            v.boards.push_back(&W);
    }

    // The three maps are ordered by id: one walk over all three.
    using Map = std::map<std::string, storage::CloudMetadataBaseline>;
    const Map* maps[3] = {&base.cloud_metadata_baselines, &working.cloud_metadata_baselines,
                          &current.cloud_metadata_baselines};
    Map::const_iterator at[3] = {maps[0]->begin(), maps[1]->begin(), maps[2]->begin()};
    v.baselines.reserve(std::max({maps[0]->size(), maps[1]->size(), maps[2]->size()}));
    for (;;) {
        const std::string* id = nullptr;
        for (int i = 0; i < 3; ++i)
            if (at[i] != maps[i]->end() && (!id || at[i]->first < *id))
                id = &at[i]->first;
        if (!id)
            break;
        const storage::CloudMetadataBaseline* side[3] = {};
        for (int i = 0; i < 3; ++i)
            if (at[i] != maps[i]->end() && at[i]->first == *id)
                side[i] = &at[i]->second;
        const auto *b = side[0], *o = side[1], *t = side[2];
        const auto* r = same_baseline(o, b) ? t : same_baseline(t, b) ? o : t;
        if (r)
            v.baselines.emplace_back(id, r);
        for (int i = 0; i < 3; ++i)
            if (side[i])
                ++at[i];
    }
    v.version = &three_way(base.version, working.version, current.version);
    v.last_migration = &three_way(base.last_migration, working.last_migration, current.last_migration);
    v.migration_history = &current.migration_history;
    return out;
}

Result<storage::BoardList> merge_board_lists(const storage::BoardList& base,
                                             const storage::BoardList& working,
                                             const storage::BoardList& current) {
    const MergedBoardList m = merge_board_list_view(base, working, current);
    storage::BoardList out;
    out.version = *m.view.version;
    out.boards.reserve(m.view.boards.size());
    for (const auto* b : m.view.boards)
        out.boards.push_back(*b);
    out.last_migration = *m.view.last_migration;
    out.migration_history = *m.view.migration_history;
    for (const auto& [id, b] : m.view.baselines)
        out.cloud_metadata_baselines.emplace_hint(out.cloud_metadata_baselines.end(), *id, *b);
    return out;
}

Result<void> commit_merged_board_list(const storage::DataArea& area, storage::BoardList& base,
                                      const storage::BoardList& working) {
    // Nothing changed on this side: the merge would be the file as it is (an idle pull).
    if (working == base)
        return {};
    bool merged = false;
    auto written = write_merged(area, base, working, merged);
    if (merged) {
        base = working;
        count_base_replaced();
    }
    return written;
}

Result<void> commit_merged_board_list(const storage::DataArea& area, storage::BoardList& base,
                                      storage::BoardList&& working) {
    // Nothing changed on this side: the merge would be the file as it is (an idle pull).
    if (working == base)
        return {};
    bool merged = false;
    auto written = write_merged(area, base, working, merged);
    if (merged) {
        base = std::move(working);
        count_base_replaced();
    }
    return written;
}

} // namespace tobrel::cloud::pull
