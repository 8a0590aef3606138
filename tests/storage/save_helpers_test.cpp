#include "storage/stale_write.h"
#include "storage/todo_migration.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

using namespace tobrel::storage;
namespace json = tobrel::json;

namespace {

TEST(SyncVersionProbe, Table) {
    // Only the version inside the board object counts, so the 99 on an element is ignored. Either
    // spelling of the key works, but having both gives no value, as do a fraction and text after
    // the document.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {R"({"board":{"id":"b","syncVersion":7},"elements":[{"syncVersion":99}]})", 7},
        {R"({"elements":[],"board":{"sync_version":3}})", 3},
        {R"({"board":{"syncVersion":null}})", std::nullopt},
        {R"({"board":{"id":"b"}})", std::nullopt},
        {R"({"board":null})", std::nullopt},
        {R"({"board":{"syncVersion":1,"sync_version":2}})", std::nullopt},
        {R"({"board":{"syncVersion":1.5}})", std::nullopt},
        {R"({"board":{"syncVersion":3000000000}})", 3000000000},
        {R"({"board":{"syncVersion":4}} trailing)", std::nullopt},
        {R"([])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(probe_sync_version(text), expected) << text;

    tobrel::testing::TempDir tmp;
    tobrel::testing::write_file(tmp / "big.json", R"({"board":{"syncVersion":3000000000}})");
    // The probe returns 3000000000 unchanged, but reading from disk limits the value to the
    // largest 32-bit signed integer.
    EXPECT_EQ(read_disk_sync_version(tmp / "big.json"), 2147483647);
    EXPECT_EQ(read_disk_sync_version(tmp / "missing.json"), std::nullopt);
}

TEST(StaleWrite, SkipsOnlyANewerForeignFile) {
    tobrel::testing::TempDir tmp;
    const auto path = tmp / "board-b.json";
    // There is no file yet, so the write goes ahead and returns the stamp that later calls pass
    // in.
    auto first = atomic_write_if_not_stale(path, R"({"board":{"syncVersion":3}})", 3, std::nullopt);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->written && first->stamp);
    // The file still carries our stamp: written without looking at its content.
    auto own = atomic_write_if_not_stale(path, R"({"board":{"syncVersion":3}})", 1, first->stamp);
    ASSERT_TRUE(own.ok() && own->written);
    // Replaced by someone else with a higher version: skipped, file unchanged.
    tobrel::testing::write_file(path, R"({"board":{"syncVersion":19}})");
    // The stamp no longer matches, so the versions are compared: 19 on disk is above 3, and the
    // new text is dropped without an error.
    auto skipped = atomic_write_if_not_stale(path, "new", 3, own->stamp);
    ASSERT_TRUE(skipped.ok());
    EXPECT_FALSE(skipped->written);
    EXPECT_EQ(tobrel::testing::read_file(path), R"({"board":{"syncVersion":19}})");
    // A lower or equal foreign version, or a file that is no board document, is overwritten.
    tobrel::testing::write_file(path, R"({"board":{"syncVersion":2}})");
    EXPECT_TRUE(atomic_write_if_not_stale(path, "x", 3, own->stamp)->written);
    tobrel::testing::write_file(path, "garbage");
    // No version can be read from this text, so there is nothing newer to protect.
    EXPECT_TRUE(atomic_write_if_not_stale(path, "y", 3, std::nullopt)->written);
    EXPECT_EQ(tobrel::testing::read_file(path), "y");
}

TEST(TodoMigration, OldFormConvertedOnceAndShapeChecked) {
    auto doc = json::parse(
        R"({"board":{},"elements":[{"type":"todo","id":"t","content":"buy milk","completed":true},
            {"type":"note","id":"n","syncVersion":4,"synced":true}, 5]})");
    ASSERT_TRUE(doc.ok());
    // Gives a pointer to the array inside doc, so the migration edits doc itself and doc must
    // outlive it.
    auto elements = check_board_file_shape(*doc);
    ASSERT_TRUE(elements.ok());
    EXPECT_TRUE(migrate_todo_elements(**elements));
    const auto& todo = (**elements)[0].as_object();
    EXPECT_FALSE(todo.contains("content"));
    EXPECT_FALSE(todo.contains("completed"));
    const auto& item = todo.find("items")->as_array().at(0);
    EXPECT_EQ(item.find("text")->as_string(), "buy milk");
    EXPECT_TRUE(item.find("completed")->as_bool());
    // The old form had no item id, so one is made with the 36 characters of a UUID in text form.
    EXPECT_EQ(item.find("id")->as_string().size(), 36u);
    EXPECT_EQ(todo.find("syncVersion")->as_int(), 1);
    EXPECT_FALSE(todo.find("synced")->as_bool());
    EXPECT_EQ((**elements)[1].find("syncVersion")->as_int(), 4);
    // A second run finds nothing to convert, so a file is not rewritten each time it is loaded.
    EXPECT_FALSE(migrate_todo_elements(**elements));

    EXPECT_TRUE(board_text_is_current(
        R"({"board":{},"elements":[{"type":"todo","items":[],"syncVersion":1,"synced":true},3]})"));
    for (const char* stale : {R"({"elements":[{"type":"note","syncVersion":1}]})",
                              R"({"elements":[{"type":"todo","content":"x","syncVersion":1,"synced":true}]})",
                              R"({"elements":{}})", R"({"board":{}})", R"({"elements":[]} x)"})
        EXPECT_FALSE(board_text_is_current(stale)) << stale;

    for (auto [text, message] : std::vector<std::pair<const char*, const char*>>{
             {"[]", "Board file missing elements field"},
             {R"({"board":{}})", "Board file missing elements field"},
             {R"({"elements":{}})", "Board elements must be an array"}}) {
        auto v = json::parse(text);
        EXPECT_EQ(check_board_file_shape(*v).error(), message);
    }
}

} // namespace
