/*
 * Checks how the result of a finished push is folded into a board file that may have changed since
 * the push took its snapshot. Each test turns the snapshot into a context with
 * build_write_back_context, then merges the pushed board into the file's board, directly through
 * merge_push_into_file or from disk through load_board_for_merge. The expectations settle, field
 * by field, whether the file or the push wins.
 */
#include "storage/write_back_merge.h"

#include "storage/board_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tobrel::storage {
namespace {

model::ImageElement image(std::string id, std::string src, std::optional<std::string> thumb) {
    model::ImageElement i;
    i.id = std::move(id);
    i.src = std::move(src);
    i.thumbnail_src = std::move(thumb);
    return i;
}

// The id is fixed at "b1", which ties every board here to the file board-b1.json that the last
// step below overwrites.
model::BoardData merge_board(std::int32_t version, std::vector<model::Element> elements) {
    model::BoardData d;
    d.board.id = "b1";
    d.board.name = "B";
    d.board.sync_version = version;
    d.elements = std::move(elements);
    return d;
}

// The cast result is dereferenced unchecked, so element i must be an image. The reference points
// into d.
const model::ImageElement& img(const model::BoardData& d, std::size_t i) {
    return *d.elements[i].as<model::ImageElement>();
}

TEST(WriteBackMerge, ImageFieldsTakeThePushOnlyWhereTheUserLeftThem) {
    using O = std::optional<std::string>;
    // The snapshot's src is "local.png" and the push's "cloud/a.png" in every case. The file_
    // fields are what the disk holds at merge time, and the written_ fields are values this push
    // had already put there.
    struct Case {
        const char* what;
        std::string file_src;
        O file_thumb;
        O snapshot_thumb;
        std::vector<std::string> written_src;
        std::vector<O> written_thumb;
        std::string want_src;
        O want_thumb;
    };
    // A file value gives way when it equals the snapshot's or is among the written ones:
    // "cloud/old.png" differs from "local.png" but is listed as written, so it becomes
    // "cloud/a.png", while "mine.png" stays. A thumbnail gone from the file though the snapshot
    // had one stays gone, yet src still takes the push.
    const std::vector<Case> cases = {
        {"untouched", "local.png", O{"t.png"}, O{"t.png"}, {}, {}, "cloud/a.png", O{"cloud/t.png"}},
        {"user changed both", "mine.png", O{"mine-t.png"}, O{"t.png"}, {}, {}, "mine.png", O{"mine-t.png"}},
        {"holds what this push wrote",
         "cloud/old.png",
         O{"cloud/old-t.png"},
         O{"t.png"},
         {"cloud/old.png"},
         {O{"cloud/old-t.png"}},
         "cloud/a.png",
         O{"cloud/t.png"}},
        {"no thumbnail then or now", "local.png", O{}, O{}, {}, {}, "cloud/a.png", O{"cloud/t.png"}},
        {"thumbnail removed by the user", "local.png", O{}, O{"t.png"}, {}, {}, "cloud/a.png", O{}},
    };
    for (const auto& c : cases) {
        const auto snapshot = merge_board(3, {image("i", "local.png", c.snapshot_thumb)});
        auto context = build_write_back_context(snapshot);
        if (!c.written_src.empty())
            context.written_refs["i"] = {c.written_src, c.written_thumb};
        auto pushed = merge_board(4, {image("i", "cloud/a.png", O{"cloud/t.png"})});
        const auto file = merge_board(3, {image("i", c.file_src, c.file_thumb), image("new", "n.png", O{})});
        auto merged = merge_push_into_file(file, pushed, context);
        ASSERT_TRUE(std::holds_alternative<model::BoardData>(merged)) << c.what;
        const auto& m = std::get<model::BoardData>(merged);
        EXPECT_EQ(img(m, 0).src, c.want_src) << c.what;
        EXPECT_EQ(img(m, 0).thumbnail_src, c.want_thumb) << c.what;
        EXPECT_EQ(img(m, 1).src, "n.png") << c.what; // not in the snapshot: left alone
        EXPECT_EQ(m.board.sync_version, 4) << c.what;
    }
}

TEST(WriteBackMerge, BoardFieldsAndOutcomes) {
    using testing::TempDir;
    using testing::write_file;
    TempDir tmp;
    const auto snapshot = merge_board(3, {});
    const auto context = build_write_back_context(snapshot);
    auto pushed = merge_board(4, {});
    pushed.board.cloud_id = "c1";
    pushed.board.user_id = "u-push";

    // With no file in the folder the optional still holds a value, MergeFileMissing; an empty
    // optional is kept for the unreadable file at the end.
    auto missing = load_board_for_merge(tmp.path(), pushed, context);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(std::holds_alternative<MergeFileMissing>(*missing));

    auto file = merge_board(3, {});
    file.board.name = "Renamed meanwhile";
    file.board.user_id = "u-file";
    ASSERT_TRUE(write_board_file(tmp.path(), file));
    auto loaded = load_board_for_merge(tmp.path(), pushed, context);
    ASSERT_TRUE(loaded);
    const auto& m = std::get<model::BoardData>(*loaded);
    EXPECT_EQ(m.board.name, "Renamed meanwhile");
    EXPECT_EQ(m.board.cloud_id, "c1");
    EXPECT_EQ(m.board.user_id, "u-file");
    EXPECT_EQ(m.board.sync_version, 4);

    // The reverse of the merge above: a push without a cloud id leaves the file's in place, and a
    // file without a user id takes the push's.
    pushed.board.cloud_id.reset();
    file.board.cloud_id = "kept";
    file.board.user_id.reset();
    file.board.sync_version = 3;
    auto kept = std::get<model::BoardData>(merge_push_into_file(file, pushed, context));
    EXPECT_EQ(kept.board.cloud_id, "kept");
    EXPECT_EQ(kept.board.user_id, "u-push");

    file.board.sync_version = 5; // a pull wrote a newer cloud version meanwhile
    ASSERT_TRUE(write_board_file(tmp.path(), file));
    auto advanced = load_board_for_merge(tmp.path(), pushed, context);
    ASSERT_TRUE(advanced);
    EXPECT_TRUE(std::holds_alternative<MergeRemoteAdvanced>(*advanced));

    write_file(tmp.path() / "board-b1.json", "{not json");
    EXPECT_FALSE(load_board_for_merge(tmp.path(), pushed, context));
}

} // namespace
} // namespace tobrel::storage
