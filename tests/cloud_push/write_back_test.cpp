// After a save: the answer written back into a board file that may have changed, been advanced by
// a pull or removed meanwhile, and the check that decides what a push sends.
#include "cloud/push/board_upload.h"
#include "storage/area_fixture.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/store.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tobrel;
using namespace tobrel::cloud::push;

namespace {

// Checks the two decisions around a save: what may be written back once the answer is in, and
// whether the file still matches what is about to be sent. The tests build a board in a data area,
// take a snapshot of it, then change the file as an editor or a pull would and look at the
// outcome. The snapshot has to be taken before the change, as it is the state the file is compared
// with. A last table fixes how cloud errors become sync error codes.
model::NoteElement back_note(const std::string& id, std::string content) {
    model::NoteElement n;
    n.id = id;
    n.width = n.height = 100;
    n.content = std::move(content);
    return n;
}

model::ImageElement back_image(const std::string& id, std::string src) {
    model::ImageElement i;
    i.id = id;
    i.width = i.height = i.original_width = i.original_height = 100;
    i.src = std::move(src);
    return i;
}

class WriteBack : public tobrel::testing::AreaTest {
protected:
    storage::DataArea area() { return storage::resolve_data_area().value(); }
    // The board is saved and read back, so the result is what the disk holds and can serve as the
    // pushed state. Its image already has a path with folders, unlike the bare file name of a
    // newly dropped one.
    model::BoardData board() {
        auto b = storage::create_board(area(), "B", std::nullopt);
        EXPECT_TRUE(b.ok());
        auto d = *storage::read_board_file(b->id);
        d.elements = {back_note("n1", "one"), back_image("i1", "u1/" + b->id + "/a.png")};
        EXPECT_TRUE(storage::save_board(area(), d).ok());
        return *storage::read_board_file(b->id);
    }
    // Raw text, because parsing would hide a rewrite that ends in equal content.
    std::string bytes(const std::string& id) {
        std::ifstream f(*area().boards_dir() / ("board-" + id + ".json"));
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // The reference points into the list member, which each call loads anew, so one obtained
    // earlier must not be used after the next call. Checks that read list directly see the state
    // of the last call.
    const model::Board& entry(const std::string& id) {
        list = *storage::load_board_list(area());
        return *storage::find_board(list.boards, id);
    }
    storage::BoardList list;
};

} // namespace

TEST_F(WriteBack, OutcomesOfTheWriteBack) {
    // Nothing changed meanwhile: file and entry synced at the saved version, under the cloud id.
    auto pushed = board();
    const std::string id = pushed.board.id;
    auto snap = build_push_snapshot(pushed);
    auto gen = storage::edit_generation(id);
    // The answer gives cloud id c1 and version 5. The generation has not moved since it was taken,
    // so file and entry may both be marked synced.
    auto out = record_upload_result(area(), pushed, {"c1", 5}, snap, gen, nullptr);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, WriteBackOutcome::Synced);
    auto file = *storage::read_board_file(id);
    EXPECT_TRUE(file.board.synced);
    EXPECT_EQ(file.board.sync_version, 5);
    EXPECT_EQ(file.board.cloud_id, "c1");
    EXPECT_TRUE(entry(id).synced);
    EXPECT_EQ(entry(id).sync_version, 5);
    EXPECT_EQ(list.cloud_metadata_baselines.at(id).name, "B");

    // A save during the push, even one that leaves the content as it was: saved, not synced.
    pushed = *storage::read_board_file(id);
    snap = build_push_snapshot(pushed);
    gen = storage::edit_generation(id);
    // Saving identical content still moves the edit generation past gen, which is what makes the
    // outcome Raced. Version 6 is recorded all the same, since the cloud has accepted it, but
    // synced stays false so the later save is not taken as sent.
    ASSERT_TRUE(storage::save_board(area(), pushed).ok());
    out = record_upload_result(area(), pushed, {"c1", 6}, snap, gen, nullptr);
    EXPECT_EQ(*out, WriteBackOutcome::Raced);
    EXPECT_FALSE(storage::read_board_file(id)->board.synced);
    EXPECT_EQ(storage::read_board_file(id)->board.sync_version, 6);
    EXPECT_FALSE(entry(id).synced);
    EXPECT_EQ(entry(id).sync_version, 6);

    // A pull wrote a newer version meanwhile: nothing written, the pulled file stays.
    pushed = *storage::read_board_file(id);
    snap = build_push_snapshot(pushed);
    auto pulled = pushed;
    pulled.board.sync_version = 9;
    pulled.elements[0] = back_note("n1", "pulled");
    // The file is at version 9 and the answer at 7. The generation is read only after this write,
    // so the higher version alone decides the outcome.
    ASSERT_TRUE(storage::write_board_file(*area().boards_dir(), pulled).ok());
    const std::string before = bytes(id);
    out = record_upload_result(area(), pushed, {"c1", 7}, snap, storage::edit_generation(id), nullptr);
    EXPECT_EQ(*out, WriteBackOutcome::RemoteAdvanced);
    EXPECT_EQ(bytes(id), before);

    // The file is gone: nothing written, the list as it was.
    const auto list_before = *storage::load_board_list(area());
    std::filesystem::remove(*area().boards_dir() / ("board-" + id + ".json"));
    pushed.board.sync_version = 9;
    snap = build_push_snapshot(pushed);
    out = record_upload_result(area(), pushed, {"c1", 10}, snap, storage::edit_generation(id), nullptr);
    EXPECT_EQ(*out, WriteBackOutcome::FileMissing);
    EXPECT_FALSE(std::filesystem::exists(*area().boards_dir() / ("board-" + id + ".json")));
    EXPECT_EQ(*storage::load_board_list(area()), list_before);

    auto bad = pushed;
    // The id becomes part of a file name, and this one would lead out of the boards directory.
    bad.board.id = "../x";
    EXPECT_FALSE(record_upload_result(area(), bad, {"c1", 1}, snap, 0, nullptr).ok());
    EXPECT_EQ(bad.board.cloud_id, pushed.board.cloud_id); // refused before anything changed
}

TEST_F(WriteBack, WhatAPushSends) {
    auto pushed = board();
    const std::string id = pushed.board.id;
    const auto dir = *area().boards_dir();
    auto snap = build_push_snapshot(pushed);
    EXPECT_TRUE(std::holds_alternative<SnapshotUnchanged>(*board_snapshot_changed(dir, pushed, snap, id)));

    auto typed = pushed;
    typed.elements[0] = back_note("n1", "typed meanwhile");
    ASSERT_TRUE(storage::save_board(area(), typed).ok());
    auto changed = board_snapshot_changed(dir, pushed, snap, id);
    ASSERT_TRUE(std::holds_alternative<SnapshotChanged>(*changed));
    EXPECT_EQ(std::get<SnapshotChanged>(*changed).current.elements[0].as<model::NoteElement>()->content,
              "typed meanwhile");

    auto dropped = typed;
    // This copy starts from typed, so both the text and the images differ from the snapshot; the
    // image outcome takes precedence over the plain change.
    dropped.elements.push_back(back_image("i2", "fresh.png")); // a newly dropped local file
    ASSERT_TRUE(storage::save_board(area(), dropped).ok());
    EXPECT_TRUE(
        std::holds_alternative<SnapshotImageFieldChanged>(*board_snapshot_changed(dir, pushed, snap, id)));

    std::filesystem::remove(dir / ("board-" + id + ".json"));
    EXPECT_TRUE(std::holds_alternative<MergeDeleted>(*board_snapshot_changed(dir, pushed, snap, id)));
}

TEST(SyncErrors, CodesByKind) {
    using cloud::CloudError;
    using cloud::CloudErrorKind;
    // The two parent refusals part ways: an invalid parent gives NOT_FOUND, a cycle UNKNOWN. Rate
    // limiting shares its code with server errors.
    const std::pair<CloudError, const char*> cases[] = {
        {CloudError::with_status(CloudErrorKind::PermissionDenied, 401, ""), "AUTH_INVALID"},
        {CloudError::network(""), "NETWORK_TIMEOUT"},
        {CloudError::with_status(CloudErrorKind::NotFound, 404, ""), "NOT_FOUND"},
        {CloudError::with_status(CloudErrorKind::Conflict, 409, ""), "SYNC_CONFLICT"},
        {CloudError::sync_version_conflict(1, 2), "SYNC_CONFLICT"},
        {CloudError::board_not_found(""), "NOT_FOUND"},
        {CloudError::parent_refused(cloud::ParentCode::BoardParentCycle, ""), "UNKNOWN"},
        {CloudError::parent_refused(cloud::ParentCode::InvalidParentBoard, ""), "NOT_FOUND"},
        {CloudError::with_status(CloudErrorKind::PayloadTooLarge, 413, ""), "STORAGE_FILE_TOO_LARGE"},
        {CloudError::with_status(CloudErrorKind::RateLimited, 429, ""), "SERVER_UNAVAILABLE"},
        {CloudError::with_status(CloudErrorKind::Server, 500, ""), "SERVER_UNAVAILABLE"},
        {CloudError::with_status(CloudErrorKind::Client, 400, ""), "UNKNOWN"},
        {CloudError::unknown(""), "UNKNOWN"},
    };
    for (const auto& [error, code] : cases)
        EXPECT_EQ(sync_error_code(error), code) << error.to_string();
    auto r = cloud::sync::new_sync_result();
    // With false as last argument the error is listed with severity Item and success stays true;
    // with true, as in the second call, the whole result fails.
    record_sync_error(r, "b1", CloudError::with_status(CloudErrorKind::PermissionDenied, 403, "x"), false);
    EXPECT_TRUE(r.success);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].itemType, "board");
    EXPECT_EQ(r.errors[0].code, "AUTH_INVALID");
    EXPECT_EQ(r.errors[0].severity, cloud::sync::SyncErrorSeverity::Item);
    record_sync_error(r, "b1", CloudError::unknown("y"), true);
    EXPECT_FALSE(r.success);
}
