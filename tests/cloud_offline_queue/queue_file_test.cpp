// offline_queue.json: the exact format, the strict reader and the refusal of a bad file by every
// queue command, with the file left as it was.
#include "cloud/offline_queue/offline_queue.h"
#include "queue_fixture.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace oq = tobrel::cloud::offline_queue;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

using Queue = tobrel::testing::OfflineCommands;

std::string fixture(const std::string& name) {
    return read_file(tobrel::testing::fixtures_dir() / "offline_queue" / name);
}

// Swaps only the time stamp in a queue text, so a file saved at an unpredictable moment can be
// compared whole with a fixed one. The search runs from the end because `lastModified` is the last
// key written, so the same words inside an operation's data are passed over. The text must hold
// the key in the indented form, with one space after the colon, and the old value ends at the next
// quote.
std::string with_last_modified(std::string text, const std::string& value) {
    const std::string key = "\"lastModified\": \"";
    const auto at = text.rfind(key) + key.size();
    return text.replace(at, text.find('"', at) - at, value);
}

// The saved text is compared byte for byte, so key order, indentation and the end of the file all
// count as part of the format.
TEST(QueueFile, GoldenRoundTrip) {
    auto q = oq::parse_offline_queue(fixture("unordered.json"));
    ASSERT_TRUE(q.ok()) << q.error();
    auto text = oq::serialize_offline_queue(*q);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, fixture("saved.json"));
    // Equal text alone would not show that it can be read again, so the output is parsed once more
    // and must give an equal queue.
    EXPECT_EQ(oq::parse_offline_queue(*text).value(), *q);
}

TEST_F(Queue, GoldenRoundTripThroughACommand) {
    fs::create_directories(local());
    write_file(queue_file(), fixture("unordered.json"));
    // A change that leaves every operation as it was: only lastModified moves.
    set_status("5f0c2a4e-0000-4000-8000-000000000002", "pending");
    const std::string saved = read_file(queue_file());
    // The stamp comes from the saved file itself, as the test can't know it beforehand. It is
    // checked as an RFC 3339 time first and then placed in the golden text, which leaves every
    // other byte to be compared.
    const std::string stamp = file_json().find("lastModified")->as_string();
    EXPECT_TRUE(tobrel::parse_rfc3339(stamp).ok()) << stamp;
    EXPECT_EQ(saved, with_last_modified(fixture("saved.json"), stamp));
}

// A missing version, `elementId` or `status` takes its default instead of refusing the file.
// Repeated keys are treated by place: inside `data` the last one wins, so `"k":1,"k":2` reads as
// 2, while a repeated field of the operation itself is refused, as the table below shows for
// `status`.
TEST(QueueFile, ReaderDefaultsAndOptionalKeys) {
    auto q = oq::parse_offline_queue(
        R"({"operations":[{"id":"x","operationType":"upload_image","boardId":"b","data":{"k":1,"k":2},"createdAt":"t","retryCount":-1}],"lastModified":"m"})");
    ASSERT_TRUE(q.ok()) << q.error();
    EXPECT_EQ(q->version, "1.0.0");
    const auto& op = q->operations.at(0);
    EXPECT_EQ(op.elementId, std::nullopt);
    // The count is a signed 32-bit number and a negative one is kept as it is, not raised to 0.
    EXPECT_EQ(op.retryCount, -1);
    EXPECT_EQ(op.status, oq::OperationStatus::Pending);
    EXPECT_EQ(op.data, tobrel::json::Value(tobrel::json::Object{{"k", 2}})); // the last of a repeated key
    // An empty list stays on one line as `[]`, and no newline follows the last brace.
    EXPECT_EQ(oq::serialize_offline_queue(oq::OfflineQueue{"1.0.0", {}, "m"}).value(),
              "{\n  \"version\": \"1.0.0\",\n  \"operations\": [],\n  \"lastModified\": \"m\"\n}");
}

// Every one of these refuses the whole file, with the reader's own words in the message.
const std::vector<std::pair<std::string, std::string>> REFUSED = {
    {R"({"version":"1.0.0","lastModified":"m"})", "missing field `operations`"},
    {R"({"version":"1.0.0","operations":[]})", "missing field `lastModified`"},
    {R"({"operations":[{"id":"a","operationType":"create_board","boardId":"b","data":1,"createdAt":"t","status":"pending","status":"failed"}],"lastModified":"m"})",
     "duplicate field `status`"},
    {R"({"operations":[{"id":"a","operationType":"create_board","boardId":"b","data":1,"createdAt":"t","status":"Pending"}],"lastModified":"m"})",
     "unknown variant `Pending`, expected one of `pending`, `processing`, `completed`, `failed`, "
     "`conflicted`"},
    {R"({"operations":[{"id":"a","operationType":"create_board","boardId":"b","data":1,"createdAt":"t","retryCount":2147483648}],"lastModified":"m"})",
     "invalid value: integer `2147483648`, expected i32"},
    {R"({"operations":[{"id":"a","operationType":"create_board","boardId":"b","data":1,"createdAt":"t","retryCount":1.5}],"lastModified":"m"})",
     "invalid type: floating point `1.5`, expected i32"},
    {R"({"operations":[{"id":"a","operationType":"Create_board","boardId":"b","data":1,"createdAt":"t"}],"lastModified":"m"})",
     "unknown variant `Create_board`"},
    {R"({"operations":[{"id":"a","operationType":"create_board","boardId":"b","createdAt":"t"}],"lastModified":"m"})",
     "missing field `data`"},
    {R"({"operations":[],"lastModified":"m"} {})", "trailing characters"},
};

TEST(QueueFile, ReaderRefusalTable) {
    for (const auto& [text, message] : REFUSED) {
        auto q = oq::parse_offline_queue(text);
        ASSERT_FALSE(q.ok()) << text;
        // `rfind(message, 0)` can match only at index 0, which makes this a test for a prefix. The
        // table can therefore leave out the position at the end of a message, or the list of
        // expected variants.
        EXPECT_EQ(q.error().rfind(message, 0), 0u) << q.error();
    }
}

TEST_F(Queue, EveryCommandRefusesAnUnreadableFileAndLeavesItAlone) {
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"offline_queue_operation", R"({"operationType":"create_board","boardId":"b","data":null})"},
        {"offline_get_pending_operations", "{}"},
        {"offline_get_pending_count", "{}"},
        {"offline_get_retry_ready_operations", "{}"},
        {"offline_update_operation_status", R"({"operationId":"a","status":"completed"})"},
        {"offline_remove_operation", R"({"operationId":"a"})"},
        {"offline_clear_queue", "{}"},
        {"offline_get_queue_summary", "{}"},
    };
    fs::create_directories(local());
    for (const auto& [text, message] : REFUSED) {
        write_file(queue_file(), text);
        // The word `struct` is needed because the function `stat` hides the type of the same name.
        struct stat before {};
        ASSERT_EQ(::stat(queue_file().c_str(), &before), 0);
        // The commands run one after another on the same file, so the checks after this loop cover
        // all eight at once. The arguments are well formed, which leaves the file as the reason
        // for the failure.
        for (const auto& [name, args] : commands) {
            const std::string e = err(name, args);
            EXPECT_EQ(e.rfind("Failed to parse offline queue: " + message, 0), 0u) << name << ": " << e;
        }
        struct stat after {};
        ASSERT_EQ(::stat(queue_file().c_str(), &after), 0);
        EXPECT_EQ(read_file(queue_file()), text);
        // Equal bytes would not reveal a file that was written anew and renamed into place, but
        // its inode would differ. A rewrite in place keeps the inode and shows in the modification
        // time instead.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The refused commands must not leave a temporary or backup file beside the queue either.
        EXPECT_EQ(tobrel::testing::list_dir(local()), std::vector<std::string>{"offline_queue.json"});
    }
    // Not UTF-8: a read failure, not a parse one, and still never replaced.
    write_file(queue_file(), "{\"operations\":[],\"lastModified\":\"\xff\"}");
    // The byte 0xff can't occur in UTF-8. The text is otherwise a complete queue with both
    // required fields, so that byte alone causes the refusal.
    EXPECT_EQ(err("offline_clear_queue").rfind("Failed to read offline queue: ", 0), 0u);
    EXPECT_EQ(read_file(queue_file()), "{\"operations\":[],\"lastModified\":\"\xff\"}");
}

TEST_F(Queue, OnlyAMissingFileReadsAsAFreshQueue) {
    // No file: the reporting commands answer an empty queue and create nothing.
    EXPECT_EQ(
        call("offline_get_queue_summary").body,
        R"({"completed":true,"successCount":0,"failureCount":0,"conflictCount":0,"remainingCount":0,"errors":[]})");
    EXPECT_EQ(ok("offline_get_pending_count").as_int(), 0);
    EXPECT_FALSE(fs::exists(queue_file()));
    // A file whose status cannot be read is an error, so the next save never replaces it.
    fs::create_directories(local());
    // The target is relative and resolves in the link's own folder, so the link points at itself.
    // Following it fails with an error other than "not found", which is the difference this test
    // needs.
    fs::create_symlink("offline_queue.json", queue_file()); // a loop
    const std::string e =
        err("offline_queue_operation", R"({"operationType":"create_board","boardId":"b","data":1})");
    EXPECT_EQ(e.rfind("Failed to read offline queue: ", 0), 0u) << e;
    // `is_symlink` looks at the link without following it, so it works on a loop. A save that
    // renamed a new file into place would have left a regular file here.
    EXPECT_TRUE(fs::is_symlink(queue_file()));
    // This removes the link itself, so the clear below starts with no file at all.
    fs::remove(queue_file());
    // Clearing without a file leaves an empty queue.
    EXPECT_EQ(ok("offline_clear_queue").as_int(), 0);
    const std::string text = read_file(queue_file());
    EXPECT_EQ(text, with_last_modified(
                        "{\n  \"version\": \"1.0.0\",\n  \"operations\": [],\n  \"lastModified\": \"\"\n}",
                        file_json().find("lastModified")->as_string()));
}

} // namespace
