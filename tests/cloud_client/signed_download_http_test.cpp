// Image downloads through signed addresses against the stand-in's function and object store.
#include "cloud/client/signed_download.h"
#include "cloud_client/standin_account.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

struct Image {
    Account a = make_account();
    std::string path;
    // The default content is ten bytes: the hex escape stops at P, which is no hex digit, and
    // there is no zero byte that would end the string early.
    explicit Image(const std::string& bytes = "\x89PNG-bytes", const std::string& type = "image/png") {
        a.tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B')",
                     json::array({a.user.id}));
        // The second part of the path is the id of the board inserted above, so the object belongs
        // to a board the user owns.
        path = a.user.id + "/b1/img.png";
        a.tenant.put_object(path, bytes, type);
        // Cleared last, so that nothing the set-up logged is counted by the tests.
        a.tenant.clear_requests();
    }
    CloudResult<std::string> download() { return download_image_via_signed_url(a.config, a.token(), path); }
    // Selects by host alone, not by method. The signing POST goes to another host and is left out.
    std::vector<json> object_gets() {
        std::vector<json> out;
        for (const auto& e : a.tenant.requests())
            if (e.at("host").get<std::string>().find(".s3.standin.localhost") != std::string::npos)
                out.push_back(e);
        return out;
    }
};

// Matches the fetch but not the signing POST, so a fault queued with it leaves the first step
// working.
const json OBJECTS = {{"method", "GET"}, {"host", "objects"}};

} // namespace

TEST(SignedDownloadHttp, FetchesWithoutKeyOrToken) {
    Image img;
    auto r = img.download();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, "\x89PNG-bytes");
    const auto posts = logged(img.a.tenant, "/functions/v1/get-signed-url");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].at("method"), "POST");
    // Compared as text, not as parsed JSON: the order of the members and the missing spaces are
    // part of what is expected.
    EXPECT_EQ(posts[0].at("body"), R"({"path":")" + img.path + R"(","expires_in":3600})");
    EXPECT_EQ(logged_header(posts[0], "content-type"), "application/json");
    EXPECT_TRUE(posts[0].at("sentApikey").get<bool>());
    EXPECT_TRUE(posts[0].at("sentAuthorization").get<bool>());
    const auto gets = img.object_gets();
    ASSERT_EQ(gets.size(), 1u);
    // The address carries its own signature, so the key and the user's token must not travel to
    // the store with it.
    EXPECT_FALSE(gets[0].at("sentApikey").get<bool>());
    EXPECT_FALSE(gets[0].at("sentAuthorization").get<bool>());
    EXPECT_EQ(gets[0].at("status"), 200);
}

TEST(SignedDownloadHttp, ContentTypes) {
    struct Case {
        std::optional<std::string> type; // nothing: no header
        bool accepted;
    };
    // Parameters after the semicolon and spaces around the type are ignored, but letter case is
    // not: "image/png; charset=binary" passes while "IMAGE/PNG" is refused.
    const Case cases[] = {
        {"image/png; charset=binary", true},
        {" image/jpeg ", true},
        {"image/webp", true},
        {"image/gif", true},
        {"image/bmp", true},
        {"IMAGE/PNG", false},
        {"image/svg+xml", false},
        {"application/octet-stream", false},
        {std::nullopt, false},
    };
    Image img;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.value_or("(none)"));
        img.a.tenant.add_fault(OBJECTS,
                               {{"type", "contentType"}, {"value", c.type ? json(*c.type) : json(nullptr)}});
        auto r = img.download();
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << r.error().to_string();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
        // The message repeats the header as it was received. With no header it ends right after
        // the colon and space.
        EXPECT_EQ(r.error().message, "Unexpected Content-Type for image download: " + c.type.value_or(""));
    }
}

TEST(SignedDownloadHttp, SizeCap) {
    struct Case {
        long long bytes;
        bool length;
        const char* refusal; // nullptr: accepted
    };
    // 50 * 1024 * 1024 = 52428800 bytes are still accepted, one more is not. With a length the
    // refusal can name the size; without one the total is unknown when the limit is passed, so the
    // message leaves it out.
    const Case cases[] = {
        {52428800, true, nullptr},
        {52428800, false, nullptr},
        {52428801, true, "Image too large: 52428801 bytes (max 50 MB)"},
        {52428801, false, "Image too large (max 50 MB)"},
    };
    Image img;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.length ? " with a length" : " chunked"));
        img.a.tenant.add_fault(OBJECTS, {{"type", "huge"},
                                         {"bytes", c.bytes},
                                         {"contentLength", c.length},
                                         {"contentType", "image/png"}});
        auto r = img.download();
        if (!c.refusal) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_EQ(r->size(), static_cast<std::size_t>(c.bytes));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
            EXPECT_EQ(r.error().message, c.refusal);
        }
    }
    // No fault here: the store itself serves zero bytes with an accepted type, and that is a
    // success with an empty string, not an error.
    Image empty("", "image/webp");
    auto r = empty.download();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(r->empty());
}

TEST(SignedDownloadHttp, RefusedAddressesAreNeverFetched) {
    struct Case {
        const char* mode;
        // Only the start is compared, as some messages go on with further detail.
        const char* message_start;
    };
    const Case cases[] = {
        {"otherHost", "Untrusted image URL origin: elsewhere.example"},
        {"ipLiteral", "Untrusted image URL origin: 127.0.0.1"},
        {"noHost", "Invalid signed URL: "},
        {"otherScheme", "Untrusted image URL scheme: ftp"},
        {"urlMissing", "Failed to parse signed URL response: missing field `url`"},
        {"urlNotString", "Failed to parse signed URL response: invalid type: integer `42`"},
        {"urlTwice", "Failed to parse signed URL response: duplicate field `url`"},
    };
    Image img;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        img.a.tenant.settings({{"signedUrlMode", c.mode}});
        auto r = img.download();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, CloudErrorKind::Unknown);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
    }
    // The log is not cleared inside the loop, so this one check covers the downloads of all the
    // cases.
    EXPECT_TRUE(img.object_gets().empty());
}

TEST(SignedDownloadHttp, HostsAndReplies) {
    Image img;
    const std::string port = img.a.tenant.url().substr(img.a.tenant.url().rfind(':') + 1);
    const json sign = {{"method", "POST"}, {"path", "/functions/v1/get-signed-url"}};
    // Makes the signing function hand out the given address, so that a test can choose any host.
    // dump() does the JSON quoting.
    auto answer = [&](const std::string& url) {
        img.a.tenant.add_fault(sign,
                               {{"type", "reply"}, {"status", 200}, {"body", json({{"url", url}}).dump()}});
    };
    // The backend's suffix is accepted: the GET is sent (and refused there for want of a key).
    answer("http://t.api.standin.localhost:" + port + "/x.png?X-Amz-Signature=secret");
    auto backend = img.download();
    ASSERT_FALSE(backend.ok());
    EXPECT_EQ(backend.error().kind, CloudErrorKind::PermissionDenied) << backend.error().to_string();
    // The bare suffix domain and a suffix followed by labels are not.
    answer("http://s3.standin.localhost:" + port + "/x.png");
    EXPECT_EQ(img.download().error().message, "Untrusted image URL origin: s3.standin.localhost");
    answer("http://t.s3.standin.localhost.example:" + port + "/x.png");
    EXPECT_EQ(img.download().error().message, "Untrusted image URL origin: t.s3.standin.localhost.example");

    // A redirect is answered as it is, never followed.
    img.a.tenant.clear_requests();
    img.a.tenant.add_fault(
        OBJECTS, {{"type", "reply"},
                  {"status", 302},
                  {"headers", json::array({json::array({"Location", "http://elsewhere.example/x"})})},
                  {"body", ""}});
    auto redirect = img.download();
    ASSERT_FALSE(redirect.ok());
    // The reply's own status is reported, followed by its empty body. A client that had gone on to
    // the Location would report something else.
    EXPECT_EQ(redirect.error().message, "Unexpected HTTP 302: ");
    EXPECT_EQ(img.object_gets().size(), 1u);
    // One signing POST and one GET: the redirect leads to no second attempt either.
    EXPECT_EQ(img.a.tenant.requests().size(), 2u);

    // The function's own refusal, and a store error whose body is S3 XML.
    img.a.tenant.add_fault(
        sign, {{"type", "reply"}, {"status", 403}, {"body", R"({"error":"no","code":"forbidden"})"}});
    EXPECT_EQ(img.download().error().to_string(),
              R"(Permission denied (HTTP 403): {"error":"no","code":"forbidden"})");
    img.a.tenant.add_fault(
        OBJECTS, {{"type", "reply"}, {"status", 500}, {"body", "<Error><Code>InternalError</Code></Error>"}});
    // The body is XML, so the kind has to come from the status 500.
    EXPECT_EQ(img.download().error().kind, CloudErrorKind::Server);
    // Cut short mid-body.
    img.a.tenant.add_fault(OBJECTS, {{"type", "truncateAt"}, {"bytes", 3}});
    // Three of the ten bytes arrive. The part already read must not be returned as an image.
    EXPECT_EQ(img.download().error().message.rfind("Failed to read image chunk: ", 0), 0u);
}
