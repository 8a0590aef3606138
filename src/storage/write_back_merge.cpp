/*
 * Merges the outcome of a push into the board as the file now holds it, field by field, so edits
 * made meanwhile survive. The context records the starting version and image references when the
 * push begins; the merge then compares three states of each image: at the snapshot, in the file
 * and in the pushed board. Nothing is written here, the caller gets the merged document or the
 * reason there is none.
 */
#include "storage/write_back_merge.h"

#include "storage/board_files.h"

#include <algorithm>

namespace tobrel::storage {

namespace {

template <typename F> void each_image(const std::vector<model::Element>& elements, F f) {
    for (const auto& e : elements)
        if (const auto* image = std::get_if<model::ImageElement>(&e.kind))
            f(*image);
}

template <typename T> bool holds(const std::vector<T>& values, const T& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

WriteBackContext build_write_back_context(const model::BoardData& snapshot) {
    WriteBackContext c;
    // `written_refs` stays empty here; it has to be filled as the push writes references, or the
    // merge takes those values for user edits.
    c.expected_sync_version = snapshot.board.sync_version;
    each_image(snapshot.elements, [&](const model::ImageElement& image) {
        c.snapshot_refs[image.id] = {image.src, image.thumbnail_src};
    });
    return c;
}

MergeLoad merge_push_into_file(model::BoardData file, const model::BoardData& pushed,
                               const WriteBackContext& context) {
    // Expected 5 with 6 in the file stops the merge; 5 or lower in the file goes on.
    if (context.expected_sync_version < file.board.sync_version)
        return MergeRemoteAdvanced{};
    // A push without a cloud id must not blank the one in the file.
    if (pushed.board.cloud_id)
        file.board.cloud_id = pushed.board.cloud_id;
    file.board.sync_version = pushed.board.sync_version;
    if (!file.board.user_id)
        file.board.user_id = pushed.board.user_id;

    std::map<std::string, ImageRefs> now;
    each_image(pushed.elements, [&](const model::ImageElement& image) {
        now[image.id] = {image.src, image.thumbnail_src};
    });
    static const WrittenRefs none;
    for (auto& e : file.elements) {
        auto* image = std::get_if<model::ImageElement>(&e.kind);
        if (!image)
            continue;
        auto at_start = context.snapshot_refs.find(image->id);
        auto pushed_refs = now.find(image->id);
        // An image added since the snapshot, or absent from the pushed board, has nothing to
        // compare with and keeps its references.
        if (at_start == context.snapshot_refs.end() || pushed_refs == now.end())
            continue;
        auto w = context.written_refs.find(image->id);
        const WrittenRefs& written = w == context.written_refs.end() ? none : w->second;
        // A field the user changed since the snapshot is theirs; one still holding what the
        // snapshot or this push put there takes the push's value.
        if (image->src == at_start->second.src || holds(written.src, image->src))
            image->src = pushed_refs->second.src;
        const auto& thumb = image->thumbnail_src;
        // A missing thumbnail counts as untouched only if the snapshot had none either; one
        // removed since then stays removed.
        const bool untouched =
            thumb ? (thumb == at_start->second.thumbnail_src || holds(written.thumbnail_src, thumb))
                  : !at_start->second.thumbnail_src;
        if (untouched)
            image->thumbnail_src = pushed_refs->second.thumbnail_src;
    }
    return file;
}

Result<MergeLoad> load_board_for_merge(const std::filesystem::path& boards_dir,
                                       const model::BoardData& pushed, const WriteBackContext& context) {
    auto read = read_board_file_if_present(boards_dir, pushed.board.id);
    if (!read)
        return fail(read.error().message);
    // The outer result carries a read failure, the inner optional a missing file, which is a
    // normal outcome and not an error.
    if (!*read)
        return MergeLoad{MergeFileMissing{}};
    return merge_push_into_file(std::move(**read), pushed, context);
}

} // namespace tobrel::storage
