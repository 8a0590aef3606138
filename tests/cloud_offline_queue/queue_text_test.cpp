// offline_queue.json as text: the exact bytes of a few queues and operations, and what a text
// reads as, down to the whole failure text with its position.
#include "cloud/offline_queue/offline_queue.h"

#include <gtest/gtest.h>

namespace oq = tobrel::cloud::offline_queue;
using tobrel::json::Value;

namespace {

// Sets the required fields except the type, and leaves that and the rest at their defaults, which
// the expected texts show as `create_board`, 0 retries and `pending`. The keys of `data` are given
// as z, a on purpose: they come out sorted as a, z.
oq::OfflineOperation operation(std::string id) {
    oq::OfflineOperation op;
    op.id = std::move(id);
    op.boardId = "b";
    op.data = Value(tobrel::json::Object{{"z", 1}, {"a", tobrel::json::Array{Value(), 2.5}}});
    op.createdAt = "t";
    return op;
}

// The same two operations are checked in both written forms: compact from the writer alone, and
// indented inside a whole queue. An unset `elementId` is written as null, whereas an unset
// `lastError` or `nextRetryAt` is left out altogether.
TEST(QueueText, WrittenBytesTable) {
    oq::OfflineOperation bare = operation("a");
    oq::OfflineOperation full = operation("b");
    full.operationType = oq::OperationType::DeleteImage;
    full.elementId = "e";
    full.retryCount = -3;
    full.status = oq::OperationStatus::Conflicted;
    // This is a real line break, while the raw strings below hold a backslash and an n, so it must
    // be written escaped.
    full.lastError = "x\ny";
    full.nextRetryAt = "n";
    // The table points at the two locals instead of copying them, so they must outlive the loop
    // and stay unchanged until it ends.
    const std::vector<std::pair<const oq::OfflineOperation*, std::string>> operations = {
        {&bare,
         R"({"id":"a","operationType":"create_board","boardId":"b","elementId":null,"data":{"a":[null,2.5],"z":1},"createdAt":"t","retryCount":0,"status":"pending"})"},
        {&full,
         R"({"id":"b","operationType":"delete_image","boardId":"b","elementId":"e","data":{"a":[null,2.5],"z":1},"createdAt":"t","retryCount":-3,"status":"conflicted","lastError":"x\ny","nextRetryAt":"n"})"},
    };
    for (const auto& [op, expected] : operations) {
        std::string out;
        tobrel::json::Writer w(out);
        oq::write_offline_operation(w, *op);
        EXPECT_EQ(out, expected);
    }
    // A version other than the default shows that the value is passed through in both directions
    // and not reset to 1.0.0.
    const oq::OfflineQueue queue{"2.0.0", {bare, full}, "m"};
    auto text = oq::serialize_offline_queue(queue);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, R"({
  "version": "2.0.0",
  "operations": [
    {
      "id": "a",
      "operationType": "create_board",
      "boardId": "b",
      "elementId": null,
      "data": {
        "a": [
          null,
          2.5
        ],
        "z": 1
      },
      "createdAt": "t",
      "retryCount": 0,
      "status": "pending"
    },
    {
      "id": "b",
      "operationType": "delete_image",
      "boardId": "b",
      "elementId": "e",
      "data": {
        "a": [
          null,
          2.5
        ],
        "z": 1
      },
      "createdAt": "t",
      "retryCount": -3,
      "status": "conflicted",
      "lastError": "x\ny",
      "nextRetryAt": "n"
    }
  ],
  "lastModified": "m"
})");
    // Reading back also proves that the null `elementId` and the left-out keys return as unset
    // fields.
    EXPECT_EQ(oq::parse_offline_queue(*text).value(), queue);
}

TEST(QueueText, ReadingTable) {
    // The five required fields without their braces, so that a case can append one more field. Its
    // length of 78 bytes is part of the columns expected below.
    const std::string op =
        R"("id":"a","operationType":"create_board","boardId":"b","data":1,"createdAt":"t")";
    // Columns count the bytes read so far. With `"elementId":5` there are 16 bytes up to the
    // operation's brace, 78 of `op` and 14 for the comma, key and value, which gives 108. A list
    // or map of the wrong type is reported before its bracket is read, hence column 0 for `[]`,
    // and a duplicate field right after its key. Changing any text before the error moves the
    // column.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"operations":[{)" + op +
             R"(,"elementId":null,"lastError":null,"x":[{}],"x":2}],"lastModified":"m","y":0})",
         R"(1.0.0 m {"id":"a","operationType":"create_board","boardId":"b","elementId":null,"data":1,"createdAt":"t","retryCount":0,"status":"pending"})"},
        {"[]", "invalid type: sequence, expected struct OfflineQueue at line 1 column 0"},
        {R"(["1.0.0",[],"m"])", "invalid type: sequence, expected struct OfflineQueue at line 1 column 0"},
        {R"({"operations":[["a","create_board","b",null,1,"t"]],"lastModified":"m"})",
         "invalid type: sequence, expected struct OfflineOperation at line 1 column 15"},
        {R"({"operations":{},"lastModified":"m"})",
         "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"operations":null,"lastModified":"m"})",
         "invalid type: null, expected a sequence at line 1 column 18"},
        {R"({"version":null,"operations":[],"lastModified":"m"})",
         "invalid type: null, expected a string at line 1 column 15"},
        {R"({"operations":[],"lastModified":"m","operations":[]})",
         "duplicate field `operations` at line 1 column 48"},
        {R"({"operations":[{)" + op + R"(,"elementId":5}],"lastModified":"m"})",
         "invalid type: integer `5`, expected a string at line 1 column 108"},
        {R"({"operations":[{)" + op + R"(,"status":null}],"lastModified":"m"})",
         "invalid type: null, expected variant identifier at line 1 column 108"},
        {R"({"operations":[{)" + op + R"(,"retryCount":-2147483649}],"lastModified":"m"})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 119"},
        {R"({"operations":[{"id":"a","operationType":7}],"lastModified":"m"})",
         "invalid type: integer `7`, expected variant identifier at line 1 column 42"},
        {R"({"operations":[{"id":"a"}],"lastModified":"m"})",
         "missing field `operationType` at line 1 column 25"},
        {"{\"operations\":[],\"lastModified\":\"m\"}\n\n x", "trailing characters at line 3 column 2"},
    };
    for (const auto& [text, expected] : cases) {
        auto q = oq::parse_offline_queue(text);
        std::string read;
        // A refused text has no operations to write, so its error is compared instead.
        if (q)
            for (const auto& o : q->operations) {
                std::string one;
                tobrel::json::Writer w(one);
                oq::write_offline_operation(w, o);
                read += one;
            }
        // One string stands for either outcome: version, `lastModified` and the compact operations
        // on success, or the full error with its position. The first case also shows that unknown
        // keys are skipped, even when repeated.
        EXPECT_EQ(q ? q->version + " " + q->lastModified + " " + read : q.error(), expected) << text;
    }
}

} // namespace
