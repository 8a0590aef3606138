// The user context commands and the local data inventory.
#include "fixture.h"
#include "storage/store.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using tobrel::testing::parsed;
using tobrel::testing::present;
using tobrel::testing::put;

namespace {

// Gives these tests their own suite name; the folders and the ok and err helpers come from the
// base.
struct Context : tobrel::testing::AreasTest {};

// The rows run in order on one context, so each starts from the user the row before it left. A
// refused id must leave that user in place: after "u-1" is set, the id with a null byte fails and
// "u-1" remains.
TEST_F(Context, SetAndGetTable) {
    EXPECT_EQ(ok("get_user_context"), "\"local\"");
    struct Row {
        std::string args;
        std::string failure; // empty: accepted
        std::string after;   // get_user_context afterwards
    };
    // 100 characters is the longest id accepted; the row with 101 is refused.
    const std::string letters100(100, 'a');
    const std::vector<Row> rows = {
        {R"({"userId":""})", "User ID cannot be empty", "\"local\""},
        {R"({"userId":")" + std::string(101, 'a') + "\"}", "User ID exceeds maximum length of 100 characters",
         "\"local\""},
        {R"({"userId":"a/b"})", "User ID contains invalid characters", "\"local\""},
        {R"({"userId":"___"})", "User ID must contain at least one alphanumeric character", "\"local\""},
        {R"({"userId":"u-1"})", "", "\"u-1\""},
        {R"({"userId":"a\u0000b"})", "User ID cannot contain null bytes", "\"u-1\""},
        {R"({"userId":")" + letters100 + "\"}", "", "\"" + letters100 + "\""},
        {R"({"userId":null})", "", "\"local\""},
        {R"({"userId":"local"})", "", "\"local\""},
        {"{}", "", "\"local\""},
    };
    for (const auto& row : rows) {
        if (row.failure.empty())
            EXPECT_EQ(ok("set_user_context", row.args), "null") << row.args;
        else
            EXPECT_EQ(err("set_user_context", row.args), row.failure) << row.args;
        EXPECT_EQ(ok("get_user_context"), row.after) << row.args;
    }
    // A number is not turned into text: the call fails on its arguments, and the message names
    // both the argument and the command.
    EXPECT_EQ(err("set_user_context", R"({"userId":5})")
                  .rfind("invalid args `userId` for command `set_user_context`", 0),
              0u);
    EXPECT_FALSE(present(app() / "users")); // setting a user creates nothing
}

// Files made by one row stay for the next, so the expected counts build up and the rows cannot be
// reordered.
TEST_F(Context, CheckLocalBoardsTable) {
    struct Row {
        const char* what;
        std::function<void()> prepare;
        std::string reply;
    };
    // The images come to 11: a.png, i0.png to i8.png, and the link; the folder is not counted.
    // Without boards.json the count stays 0 even though an image exists. A sync state that cannot
    // be parsed is reported as pending, so work that may be unsent is not overlooked.
    const std::vector<Row> rows = {
        {"nothing", [] {},
         R"({"hasLocalBoards":false,"boardCount":0,"imageCount":0,"hasPendingSyncOperations":false})"},
        {"images without a list", [&] { put(local() / "images" / "a.png", "x"); },
         R"({"hasLocalBoards":false,"boardCount":0,"imageCount":0,"hasPendingSyncOperations":false})"},
        {"empty list, ten images, a folder and a link",
         [&] {
             put(local() / "boards.json", R"({"boards":[]})");
             for (int i = 0; i < 9; ++i)
                 put(local() / "images" / ("i" + std::to_string(i) + ".png"), "x");
             fs::create_directories(local() / "images" / "sub");
             // The target is relative to the link's own folder, so it leads to the i1.png beside
             // it.
             fs::create_symlink("i1.png", local() / "images" / "link.png");
         },
         R"({"hasLocalBoards":false,"boardCount":0,"imageCount":11,"hasPendingSyncOperations":false})"},
        {"three entries of any kind, unreadable sync state",
         [&] {
             put(local() / "boards.json", R"({"boards":[1,{"id":"a"},"x"]})");
             put(local() / "sync-state.json", "{not json");
         },
         R"({"hasLocalBoards":true,"boardCount":3,"imageCount":11,"hasPendingSyncOperations":true})"},
        {"no pending operations", [&] { put(local() / "sync-state.json", R"({"pendingOperations":[]})"); },
         R"({"hasLocalBoards":true,"boardCount":3,"imageCount":11,"hasPendingSyncOperations":false})"},
        {"one pending operation", [&] { put(local() / "sync-state.json", R"({"pendingOperations":[{}]})"); },
         R"({"hasLocalBoards":true,"boardCount":3,"imageCount":11,"hasPendingSyncOperations":true})"},
        {"boards an object", [&] { put(local() / "boards.json", R"({"boards":{"a":1}})"); },
         R"({"hasLocalBoards":false,"boardCount":0,"imageCount":11,"hasPendingSyncOperations":true})"},
    };
    for (const auto& row : rows) {
        // Runs just before the command, not when the table is built, so each reply reflects only
        // the rows so far.
        row.prepare();
        EXPECT_EQ(ok("check_local_boards"), row.reply) << row.what;
    }
}

TEST_F(Context, ListUsers) {
    // A missing users folder gives an empty list, and asking for it must not create the folder.
    EXPECT_EQ(ok("list_users"), "[]");
    EXPECT_FALSE(present(app() / "users"));
    // Only "abc" would be a valid user id: "a b" has a space and "---" has no letter or digit, so
    // both are left out.
    for (const char* dir : {"abc", "a b", "---"})
        fs::create_directories(app() / "users" / dir);
    // Its name would be valid, but a plain file is not a user's folder.
    put(app() / "users" / "def", "file");
    fs::create_symlink("abc", app() / "users" / "xyz"); // a link to a folder counts
    auto v = parsed(ok("list_users"));
    std::vector<std::string> names;
    for (const auto& e : v.as_array())
        names.push_back(e.as_string());
    // Sorted here so that the test does not depend on the order in which the folder is read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "xyz"}));
}

} // namespace

namespace {

// An image write waits while a data move holds the gate, like a board write, and lands in the
// folder in use once it opens.
TEST_F(Context, ImageWritesPassTheDataMoveGate) {
    put(local() / "images" / "a.png", "a");
    // The gate must be closed before the writer starts, or the delete could get through first.
    auto closed = tobrel::storage::close_data_areas([] { return false; });
    ASSERT_TRUE(closed);
    // Written by the writer thread and read by this one, hence atomic.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ok("delete_image", R"({"imagePath":"a.png"})");
        // Reached only after the command has returned, so false means it is still waiting.
        done = true;
    });
    // Gives the writer time to reach the gate; a delete that did not wait would normally be
    // finished by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A check that does not end the test, since leaving with the thread still unjoined would
    // terminate the program.
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(present(local() / "images" / "a.png"));
    // Must come before the join: the writer waits for the gate, so joining first would hang.
    closed->reopen();
    writer.join();
    EXPECT_FALSE(present(local() / "images" / "a.png"));
}

} // namespace
