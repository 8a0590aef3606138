// Image uploads through the stand-in's `upload-to-wasabi` function and its object store.
#include "cloud/client/image_upload.h"
#include "cloud_client/standin_account.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

const std::string PNG_MAGIC = std::string("\x89PNG\r\n\x1a\n", 8);

// Gives exactly n bytes, of which only the signature is real PNG data; an n below 8 would cut the
// signature itself.
std::string png_like(std::size_t n) {
    std::string s = PNG_MAGIC;
    s.resize(n, 'x');
    return s;
}

// The account is a member initializer, so it exists before the constructor body inserts the board.
// The log is cleared last, so the requests seen later come from the upload and not from the
// set-up.
struct Upload {
    Account a = make_account();
    Upload() {
        a.tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B')",
                     json::array({a.user.id}));
        a.tenant.clear_requests();
    }
    // The file name, type and the 64 by 32 size are fixed here, and the expected complete body and
    // database row repeat them; change them together.
    CloudResult<std::string> run(const std::string& bytes) {
        return upload_image_bytes(a.config, a.token(), "b1", bytes, "a.png", "image/png", 64, 32);
    }
    // Parses the body of every logged call to the function, so a call without a `mode` throws and
    // fails the test instead of being passed over.
    std::vector<json> with_mode(const std::string& mode) {
        std::vector<json> out;
        for (const auto& e : logged(a.tenant, "/functions/v1/upload-to-wasabi"))
            if (json::parse(e.at("body").get<std::string>()).at("mode") == mode)
                out.push_back(e);
        return out;
    }
    // Filters by method alone, so a PUT counts whichever host it was sent to.
    std::vector<json> puts() {
        std::vector<json> out;
        for (const auto& e : a.tenant.requests())
            if (e.at("method") == "PUT")
                out.push_back(e);
        return out;
    }
    // Finds requests by the word "evil" in the host, which both foreign hosts in
    // HostileUploadAddresses contain; a new foreign host needs it too.
    std::vector<json> foreign() {
        std::vector<json> out;
        for (const auto& e : a.tenant.requests())
            if (e.at("host").get<std::string>().find("evil") != std::string::npos)
                out.push_back(e);
        return out;
    }
};

const json PART_PUT = {{"method", "PUT"}, {"host", "objects"}};
// The trailing "&" ends the number, so a rule for part 2 does not match part 20. It also means
// that another query parameter has to follow partNumber.
json part(int n) {
    json m = PART_PUT;
    m["pathPattern"] = "partNumber=" + std::to_string(n) + "&";
    return m;
}
const json FN = {{"method", "POST"}, {"path", "/functions/v1/upload-to-wasabi"}};
// Matches on the raw body text, so it depends on the client writing compact JSON with no blank
// after the colon.
json fn_mode(const std::string& mode) {
    json m = FN;
    m["bodyContains"] = "\"mode\":\"" + mode + "\"";
    return m;
}

} // namespace

TEST(ImageUploadHttp, SinglePutAndItsRequests) {
    Upload u;
    const std::string bytes = png_like(1000);
    auto r = u.run(bytes);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Only the user and board folders at the start of the storage path are fixed; the rest is left
    // open.
    EXPECT_EQ(r->rfind(u.a.user.id + "/b1/", 0), 0u) << *r;

    const auto presign = u.with_mode("presign");
    ASSERT_EQ(presign.size(), 1u);
    // The whole body is compared as text, so an extra field, another key order or added blanks
    // fail the test.
    EXPECT_EQ(presign[0].at("body"),
              R"({"board_id":"b1","content_type":"image/png","mode":"presign","size_bytes":1000})");
    EXPECT_EQ(logged_header(presign[0], "content-type"), "application/json");
    EXPECT_TRUE(presign[0].at("sentApikey").get<bool>());
    EXPECT_TRUE(presign[0].at("sentAuthorization").get<bool>());

    const auto puts = u.puts();
    ASSERT_EQ(puts.size(), 1u);
    // The presigned URL carries its own permission in its query, so the key and the user's token
    // must not go to the object store.
    EXPECT_FALSE(puts[0].at("sentApikey").get<bool>());
    EXPECT_FALSE(puts[0].at("sentAuthorization").get<bool>());
    EXPECT_EQ(logged_header(puts[0], "content-type"), "image/png");
    EXPECT_EQ(puts[0].at("bodyLength"), 1000);
    EXPECT_EQ(puts[0].at("status"), 200);

    const auto complete = u.with_mode("complete");
    ASSERT_EQ(complete.size(), 1u);
    // The path in the body is the one run() returned, which ties the caller's result to the object
    // that was completed.
    EXPECT_EQ(complete[0].at("body"),
              R"({"board_id":"b1","content_type":"image/png","filename":"a.png","height":32,)"
              R"("mode":"complete","path":")" +
                  *r + R"(","width":64})");
    // Reads the database row as well, since a correct complete request does not prove that the
    // image was recorded under this path.
    EXPECT_EQ(
        u.a.tenant.sql(
            "select filename, width, height, size_bytes::int as size from images where storage_path = $1",
            json::array({*r})),
        json::parse(R"([{"filename":"a.png","width":64,"height":32,"size":1000}])"));
}

// The slash in "b/1" and the parent step in "../a.png" are refused locally. The Upload constructor
// has just cleared the log, so an empty log proves that not even a presign call went out.
TEST(ImageUploadHttp, RefusedBeforeAnyRequest) {
    Upload u;
    auto bad_board = upload_image_bytes(u.a.config, u.a.token(), "b/1", "x", "a.png", "image/png", 1, 1);
    ASSERT_FALSE(bad_board.ok());
    EXPECT_EQ(bad_board.error().kind, CloudErrorKind::Unknown);
    auto bad_name = upload_image_bytes(u.a.config, u.a.token(), "b1", "x", "../a.png", "image/png", 1, 1);
    ASSERT_FALSE(bad_name.ok());
    EXPECT_EQ(bad_name.error().kind, CloudErrorKind::Unknown);
    EXPECT_TRUE(u.a.tenant.requests().empty());
}

// A multipart plan of three parts (8 MiB, 8 MiB, the rest) and what each fault of the parts or
// the completion does: retries, the abort, the completion.
TEST(ImageUploadHttp, MultipartTable) {
    // `aborted` and `completed` say whether the call was made, not whether it succeeded, so both
    // can be true for one upload.
    struct Case {
        std::string name;
        std::vector<std::pair<json, json>> faults; // match, action
        std::string error;                         // empty: success
        int part2_puts;
        bool aborted;
        bool completed;
    };
    const json r503 = {{"type", "reply"}, {"status", 503}, {"body", "<Error><Code>SlowDown</Code></Error>"}};
    const json r403 = {
        {"type", "reply"},
        {"status", 403},
        {"body", "<Error><Code>AccessDenied</Code><Message>X-Amz-Signature=SECRET123</Message></Error>"}};
    const json no_etag = {{"type", "reply"}, {"status", 200}, {"headers", json::array()}, {"body", ""}};
    // Takes the rule by value and returns a changed copy; `count` sets how many matching requests
    // the fault answers.
    auto times = [](json m, int n) {
        m["count"] = n;
        return m;
    };
    // A part gets three attempts: two 503 replies still end in success on the third PUT, while
    // three use them up and abort the upload. A 403 or a missing ETag is final after one PUT. A
    // completion that answers 500 is followed by an abort, but one that answers 200 with an
    // unreadable body is not, because the server has already reported success.
    const Case cases[] = {
        {"503 503 200", {{times(part(2), 2), r503}}, "", 3, false, true},
        {"503 x3", {{times(part(2), 3), r503}}, "Part 2 upload failed with status 503", 3, true, false},
        {"403 no retry", {{part(2), r403}}, "AccessDenied", 1, true, false},
        {"no ETag", {{part(2), no_etag}}, "Part 2 upload returned no ETag", 1, true, false},
        {"completion 500",
         {{fn_mode("complete"), {{"type", "reply"}, {"status", 500}, {"body", "{}"}}}},
         "500",
         1,
         true,
         true},
        {"completion 200 without path",
         {{fn_mode("complete"), {{"type", "reply"}, {"status", 200}, {"body", "{}"}}}},
         "Failed to parse upload response: ",
         1,
         false,
         true},
    };
    // 17 MiB splits into parts of 8, 8 and 1 MiB, so part 2 is a full part in the middle.
    const std::string bytes = png_like(17 * 1024 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upload u;
        for (const auto& [m, a] : c.faults)
            u.a.tenant.add_fault(m, a);
        auto r = u.run(bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
        } else {
            ASSERT_FALSE(r.ok());
            const std::string text = r.error().to_string();
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            // The storage reply in the 403 case contains a signature, and error text may be shown
            // or logged, so only the error code may pass through.
            EXPECT_EQ(text.find("SECRET123"), std::string::npos) << text;
        }
        int part2 = 0;
        // The comparison yields a bool that adds 0 or 1, so retries of part 2 are counted one by
        // one.
        for (const auto& p : u.puts())
            part2 += p.at("path").get<std::string>().find("partNumber=2&") != std::string::npos;
        EXPECT_EQ(part2, c.part2_puts);
        EXPECT_EQ(u.with_mode("abort").size(), c.aborted ? 1u : 0u);
        EXPECT_EQ(u.with_mode("complete").size(), c.completed ? 1u : 0u);
        // The 200-without-path case also has a complete call but no successful result, so the body
        // is examined only after a full success.
        if (c.completed && !c.aborted && r.ok()) {
            const auto body = json::parse(u.with_mode("complete")[0].at("body").get<std::string>());
            EXPECT_EQ(body.at("parts").size(), 3u);
            EXPECT_EQ(body.at("parts")[0].at("part_number"), 1);
            // The ETag goes back with its surrounding quotes, as the store sent it.
            EXPECT_EQ(body.at("parts")[0].at("etag").get<std::string>().front(), '"');
        }
    }
}

TEST(ImageUploadHttp, PlanShapes) {
    struct Case {
        std::string mode; // a plan-shape mode, or empty for `reply` as the presign reply
        json reply;
        std::size_t size;
        std::string error;
        bool aborted;
    };
    const std::size_t nine = 9 * 1024 * 1024;
    // The parts add up to 1000 + 1 = 1001 bytes, one more than the image.
    const json sum_1001 = {
        {"path", "u/b1/a.png"},
        {"upload_id", "up1"},
        {"part_urls", {"http://t.s3.standin.localhost:1/a", "http://t.s3.standin.localhost:1/a"}},
        {"part_sizes", {1000, 1}}};
    // In 64 bits, 18446744073709551615 + 1001 wraps round to exactly 1000, the size of the image.
    // A plain sum would therefore accept this plan; the addition has to detect the overflow.
    const json overflow = {
        {"path", "u/b1/a.png"},
        {"upload_id", "up1"},
        {"part_urls", {"http://t.s3.standin.localhost:1/a", "http://t.s3.standin.localhost:1/a"}},
        {"part_sizes", {18446744073709551615ull, 1001}}};
    // An abort is expected once the reply has been parsed and holds an upload id. The partUrlsNull
    // and noPath replies already fail to parse, and "neither" has no id, so there is nothing to
    // abort.
    const Case cases[] = {
        {"", sum_1001, 1000, "Multipart plan covers 1001 bytes but the image is 1000", true},
        {"", overflow, 1000, "Multipart plan covers ", true},
        {"wrongSum",
         {},
         nine,
         "Multipart plan covers " + std::to_string(nine + 1) + " bytes but the image is " +
             std::to_string(nine),
         true},
        {"mismatchedLengths", {}, nine, "Presign response returned a mismatched multipart plan", true},
        {"emptyParts", {}, nine, "Presign response returned a mismatched multipart plan", true},
        {"partUrlsNull", {}, nine, "Failed to parse presign response: ", false},
        {"neither", {}, 1000, "Presign response contained neither an upload URL nor an upload id", false},
        {"noPath", {}, 1000, "Failed to parse presign response: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.empty() ? c.reply.dump() : c.mode);
        Upload u;
        if (c.mode.empty())
            u.a.tenant.add_fault(fn_mode("presign"),
                                 {{"type", "reply"}, {"status", 200}, {"body", c.reply.dump()}});
        else
            u.a.tenant.settings({{"presignMode", c.mode}});
        auto r = u.run(png_like(c.size));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
        // Compares only the start, because parse errors continue with the parser's detail and the
        // overflow row leaves the total open.
        EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
        // The plan is checked as a whole before the first part is sent, so a bad one uploads no
        // bytes.
        EXPECT_TRUE(u.puts().empty());
        EXPECT_EQ(u.with_mode("abort").size(), c.aborted ? 1u : 0u);
        EXPECT_TRUE(u.with_mode("complete").empty());
    }
}

// Presign replies that name a foreign or clear-text address: nothing goes to it, a multipart
// plan is aborted.
TEST(ImageUploadHttp, HostileUploadAddresses) {
    struct Case {
        std::string name;
        json reply;
        bool aborted;
    };
    // The first two replies offer a single URL and no upload id, so a refusal needs no abort,
    // while the third has opened upload up1. Its host, evil.localhost, shows that a name under
    // localhost is not accepted just for being local.
    const Case cases[] = {
        {"other host",
         {{"path", "u/b1/a.png"}, {"upload_url", "https://evil.example/a.png?X-Amz-Signature=S"}},
         false},
        {"other scheme",
         {{"path", "u/b1/a.png"}, {"upload_url", "ftp://t.s3.standin.localhost/a.png"}},
         false},
        {"part on other host",
         {{"path", "u/b1/a.png"},
          {"upload_id", "up1"},
          {"part_urls", {"http://evil.localhost:1/a.png?partNumber=1"}},
          {"part_sizes", {1000}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upload u;
        u.a.tenant.add_fault(fn_mode("presign"),
                             {{"type", "reply"}, {"status", 200}, {"body", c.reply.dump()}});
        auto r = u.run(png_like(1000));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message.rfind("Refused upload address: ", 0), 0u) << r.error().message;
        EXPECT_TRUE(u.puts().empty());
        EXPECT_TRUE(u.foreign().empty());
        EXPECT_EQ(u.with_mode("abort").size(), c.aborted ? 1u : 0u);
        EXPECT_TRUE(u.with_mode("complete").empty());
    }
}

TEST(ImageUploadHttp, StorageErrorKeepsOnlyTheCode) {
    EXPECT_EQ(
        storage_error_text("<Error><Code>SignatureDoesNotMatch</Code><StringToSign>X-Amz-Signature=SECRET123"
                           "</StringToSign></Error>"),
        "SignatureDoesNotMatch");
    EXPECT_EQ(storage_error_text("X-Amz-Signature=SECRET123"), "");
    // The code is cut as well: 200 characters plus an ellipsis of three bytes in UTF-8 make at
    // most 203 bytes.
    EXPECT_EQ(storage_error_text("<Code>" + std::string(500, 'A') + "</Code>").size() <= 203, true);
    Upload u;
    u.a.tenant.settings({{"presignMode", "single"}, {"s3EchoCanonicalRequest", true}});
    u.a.tenant.add_fault(
        {{"method", "PUT"}, {"host", "objects"}},
        {{"type", "reply"},
         {"status", 403},
         {"body", "<Error><Code>AccessDenied</Code><Message>X-Amz-Signature=SECRET123</Message></Error>"}});
    auto r = u.run(png_like(1000));
    ASSERT_FALSE(r.ok());
    // The numeric status is kept even though the reply body is reduced to its code.
    EXPECT_EQ(r.error().status, 403);
    EXPECT_EQ(r.error().to_string().find("SECRET123"), std::string::npos) << r.error().to_string();
    EXPECT_TRUE(u.with_mode("complete").empty());
}

TEST(ImageUploadHttp, PutTimeLimitGrowsWithSize) {
    EXPECT_EQ(put_time_limit_ms(0), 30'000);
    // The limit is 30 s plus 1 s for each 256 KiB. So 256 KiB gives 31 s, and 50 MiB, which is 200
    // such blocks, gives 30 + 200 = 230 s.
    EXPECT_EQ(put_time_limit_ms(256 * 1024), 31'000);
    EXPECT_EQ(put_time_limit_ms(50u * 1024 * 1024), 230'000);
}
