// The snapshot readers on hostile replies, without a server.
#include "cloud/snapshots/snapshots.h"
#include "support/read_table.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

using namespace tobrel;
using namespace tobrel::cloud;
using tobrel::testing::run_table;
using tobrel::testing::written;

TEST(SnapshotRecords, RowsAreReadStrictly) {
    // The members shared by the rows below, without the braces, so that a row can append more
    // members before it closes the object.
    const std::string s = R"("id":"s1","board_id":"b","created_at":"c","expires_at":"e","content_hash":"h")";
    // A missing count is fine and so is -1, but a count that is given must be written as a whole
    // number: null, 2.5 and even 3.0 are refused. 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds. Giving board_id and boardId together is refused although the
    // values agree.
    run_table<std::vector<BoardSnapshotSummary>>({
        {"counts missing", "[{" + s + "}]", true},
        {"counts given", "[{" + s + R"(,"element_count":2,"image_count":-1,"user_id":"ignored"})" + "]",
         true},
        {"both spellings", "[{" + s + R"(,"boardId":"b"})" + "]", false},
        {"null count", "[{" + s + R"(,"element_count":null})" + "]", false},
        {"2.5 as a count", "[{" + s + R"(,"element_count":2.5})" + "]", false},
        {"3.0 as a count", "[{" + s + R"(,"image_count":3.0})" + "]", false},
        {"count beyond 64 bits", "[{" + s + R"(,"image_count":9223372036854775808})" + "]", false},
        {"no content hash", R"([{"id":"s1","board_id":"b","created_at":"c","expires_at":"e"}])", false},
        {"an object", "{" + s + "}", false},
        {"null", "null", false},
        {"empty body", "", false},
    });
    // The payload may be null but not absent, so the reader has to tell the two apart.
    run_table<std::vector<BoardSnapshotDetail>>({
        {"payload null", R"([{"id":"s","board_id":"b","created_at":"c","expires_at":"e","payload":null}])",
         true},
        {"payload missing", R"([{"id":"s","board_id":"b","created_at":"c","expires_at":"e"}])", false},
        {"duplicate payload",
         R"([{"id":"s","board_id":"b","created_at":"c","expires_at":"e","payload":1,"payload":2}])", false},
    });
    // Snake case goes in and camel case comes out, with the missing counts written as 0.
    auto list = json::from_text<std::vector<BoardSnapshotSummary>>("[{" + s + "}]");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(written(*list),
              R"([{"id":"s1","boardId":"b","createdAt":"c","expiresAt":"e","contentHash":"h",)"
              R"("elementCount":0,"imageCount":0}])");
    // The samples are already compact, so the written payload can be compared with them character
    // by character.
    for (const char* payload : {R"({"a":[1,2.5,"x"],"b":null})", "[1,2]", "\"text\"", "12", "null"}) {
        auto d = json::from_text<BoardSnapshotDetail>(
            std::string(R"({"id":"s","boardId":"b","createdAt":"c","expiresAt":"e","payload":)") + payload +
            "}");
        ASSERT_TRUE(d.ok()) << payload;
        EXPECT_EQ(written(d->payload), payload);
    }
}
