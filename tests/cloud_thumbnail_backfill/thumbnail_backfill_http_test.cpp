// The thumbnail job through the dispatcher against the stand-in over real HTTP, on the image jobs'
// fixture: thumbnails are attached through upload-to-wasabi and read back as alice.
#include "cloud_publication_renditions/image_jobs_fixture.h"
#include "images/codec.h"
#include "support/signed_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tobrel::testing;
using nlohmann::json;
namespace images = tobrel::images;

// The job may run several uploads at once, yet its answer must follow the candidates' order, img0
// to img6, whatever order the uploads finish in.
TEST_F(ImageJobs, ThumbnailsInCandidateOrderUprightWithFailuresLeftOut) {
    // Drops the requests logged so far, so that the first logged upload read below belongs to this
    // job.
    tenant.clear_requests();
    json attached = ok("backfill_cloud_thumbnails", candidates());
    ASSERT_EQ(attached.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(attached[i].at("id"), "img" + std::to_string(i));
    EXPECT_LE(upload_gauge().at("peak").get<int>(), 3);
    // ordered_json keeps the keys in the order they were sent. The plain json type sorts them,
    // which would make the comparison of key order below pass for any order.
    const auto body = nlohmann::ordered_json::parse(logged(UPLOAD_FN).at(0).at("body").get<std::string>());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"board_id", "mode", "path", "thumbnail", "thumbnail_content_type"}));
    // The path is read back from the images row, so the answer is compared with what was really
    // stored and not just with the upload's reply.
    const std::string stored =
        tenant.sql("select thumbnail_path as t from images where storage_path = $1", json::array({paths[0]}))
            .at(0)
            .at("t");
    EXPECT_EQ(attached[0].at("thumbnailSrc"), stored);
    EXPECT_EQ(size_of(object_bytes(stored)), (images::Size{256, 384}))
        << "the sideways photo's thumbnail is upright";
    EXPECT_TRUE(logs->contains("Thumbnail backfill: attached 7 of 7 candidates"));

    // The third attach refused, and the array form of a candidate.
    const std::string third = paths[3].substr(paths[3].rfind('/') + 1);
    // With a count of 1 the fault is used up by a single request, so the other candidates reach
    // the real handler.
    tenant.add_fault({{"path", UPLOAD_FN}, {"bodyContains", third}, {"count", 1}},
                     {{"type", "reply"}, {"status", 413}, {"body", "big"}});
    // The object among these candidates also keeps the list an array: if each element were a
    // two-item array starting with a string, nlohmann's brace rules would build an object instead.
    json mixed = ok("backfill_cloud_thumbnails", json({{"boardId", "B7"},
                                                       {"candidates",
                                                        {json::array({"a", paths[1]}),
                                                         {{"id", "b"}, {"src", paths[2]}},
                                                         json::array({"c", paths[3]}),
                                                         json::array({"d", paths[4]}),
                                                         json::array({"d", paths[4]})}}})
                                                     .dump());
    // Candidate c is missing because its attach was refused, while d, listed twice, gives two
    // entries. One failure neither stops the job nor shifts the order of the rest.
    std::vector<std::string> ids;
    for (const json& a : mixed)
        ids.push_back(a.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "d", "d"})) << "a duplicate is processed twice";
    EXPECT_TRUE(logs->contains("Thumbnail backfill failed for " + paths[3] +
                               ": attach_thumbnail failed: Payload too large (HTTP 413): big"));
}

TEST_F(ImageJobs, ThumbnailCandidateFilterAndAttachEdges) {
    tenant.clear_requests();
    // Each candidate is dropped for its path alone: an SVG in capitals, an absolute path, a
    // backslash, a drive letter, a parent step, a bare file name with no folder, and an empty
    // string.
    EXPECT_EQ(
        ok("backfill_cloud_thumbnails",
           R"({"boardId":"B7","candidates":[["1","a/b.SVG"],["2","/abs/x.png"],["3","a\\b/x.png"],["4","c:/x.png"],)"
           R"(["5","a/../x.png"],["6","x.png"],["7",""]]})"),
        json::array());
    EXPECT_EQ(ok("backfill_cloud_thumbnails", R"({"boardId":"B7","candidates":[]})"), json::array());
    EXPECT_TRUE(tenant.requests().empty()) << "nothing renderable: nothing sent";
    // The summary line and the failure lines both start with these words, so this check has to
    // come before the failing attaches below.
    EXPECT_FALSE(logs->contains("Thumbnail backfill"));

    // A malformed board id does not fail the command. It surfaces as a failed attach for the
    // candidate, so the answer is an empty list and the reason goes to the log.
    EXPECT_EQ(ok("backfill_cloud_thumbnails",
                 json({{"boardId", "a/b"}, {"candidates", {{{"id", "x"}, {"src", paths[0]}}}}}).dump()),
              json::array());
    EXPECT_TRUE(logs->contains("attach_thumbnail failed: Unknown error: Invalid board ID format"));
    // An empty path in a successful reply counts as no path, so the candidate is left out instead
    // of being reported with a blank thumbnail.
    reply_once(UPLOAD_FN, 200, R"({"thumbnail_path":""})");
    EXPECT_EQ(ok("backfill_cloud_thumbnails",
                 json({{"boardId", "B7"}, {"candidates", {{{"id", "x"}, {"src", paths[1]}}}}}).dump()),
              json::array());
    EXPECT_TRUE(logs->contains(
        "attach_thumbnail failed: Unknown error: attach_thumbnail returned no thumbnail_path for " +
        paths[1]));
    // Hostile 2xx attach replies: each fails its one candidate, as the unknown kind.
    const std::string one =
        json({{"boardId", "B7"}, {"candidates", {{{"id", "x"}, {"src", paths[1]}}}}}).dump();
    // The repeated key and the text after the closing brace matter most: a default nlohmann parse
    // keeps the last of two equal keys without complaint, so refusing that reply takes a stricter
    // reader.
    for (const char* reply :
         {R"({"thumbnail_path":null})", R"({"thumbnail_path":5})", "<html>ok</html>",
          R"({"thumbnail_path":"a","thumbnail_path":"b"})", R"({"thumbnail_path":"a"} x)", ""}) {
        reply_once(UPLOAD_FN, 200, reply);
        EXPECT_EQ(ok("backfill_cloud_thumbnails", one), json::array()) << reply;
    }
    // Checked once after the loop, so it shows that at least one of the replies was logged as a
    // parse failure, not that all of them were.
    EXPECT_TRUE(logs->contains(
        "attach_thumbnail failed: Unknown error: Failed to parse attach_thumbnail response: "));
    // One usable path out of two is not enough: the null large path makes the whole image count as
    // failed.
    reply_once(UPLOAD_FN, 200, R"({"publication_medium_path":"m","publication_large_path":null})");
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})").at("failed"), 1);
    EXPECT_TRUE(
        logs->contains("attach_publication_renditions failed: Unknown error: attach_publication_renditions "
                       "returned no rendition paths for "));
    // A candidate without src fails the entire command while its arguments are read, unlike the
    // failures above, which cost a single candidate.
    EXPECT_NE(err("backfill_cloud_thumbnails", R"({"boardId":"B7","candidates":[{"id":"x"}]})")
                  .find("missing field `src`"),
              std::string::npos);
}
