// The rendition job through the dispatcher against the stand-in over real HTTP, on the image jobs'
// fixture: renditions are attached through upload-to-wasabi and read back as a stranger or as
// alice (team Studio's owner).
#include "cloud_publication_renditions/image_jobs_fixture.h"
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/names.h"
#include "support/signed_in.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tobrel::testing;
using nlohmann::json;
namespace app = tobrel::app;
namespace images = tobrel::images;

TEST_F(ImageJobs, RenditionsInChunksOfThreeThenThePublicPageServesThem) {
    // Drops what the set-up sent, so the counts below cover the job alone.
    tenant.clear_requests();
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":7,"prepared":7,"failed":0})"));
    EXPECT_LE(upload_gauge().at("peak").get<int>(), 3) << "at most three images in flight";
    EXPECT_EQ(logged(UPLOAD_FN).size(), 7u);
    // The count has to be taken before object_bytes runs, because that helper posts to the same
    // function and would add to the log.
    EXPECT_EQ(logged(SIGNED_FN).size(), 3u) << "the four local copies are not downloaded";
    // The logged body is text, so it is parsed a second time here. ordered_json keeps the keys as
    // they were sent, while the plain json type sorts them and would hide a changed order.
    const auto body = nlohmann::ordered_json::parse(logged(UPLOAD_FN).at(0).at("body").get<std::string>());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"board_id", "large", "medium", "mode", "path"}));
    // The first run recorded renditions for all seven images, so a second run finds none to
    // consider.
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})"))
        << "nothing left to render";

    const json row = tenant
                         .sql("select publication_medium_path as m, publication_large_path as l from images "
                              "where storage_path = $1",
                              json::array({paths[0]}))
                         .at(0);
    const images::Size m = size_of(object_bytes(row.at("m"))), l = size_of(object_bytes(row.at("l")));
    // Upright, the photo is 2000 x 3000. Fitting the long side to 1024 gives 2000 * 1024 / 3000 =
    // 682.67, rounded to 683; fitting it to 2048 gives 1365.33, rounded to 1365.
    EXPECT_EQ(m, (images::Size{683, 1024})) << "the sideways photo comes out portrait";
    EXPECT_EQ(l, (images::Size{1365, 2048}));

    EXPECT_EQ(ok("publish_board", R"({"boardId":"B7","slug":"my-board"})").at("status"), "published");
    const std::string port = tenant.url().substr(tenant.url().rfind(':') + 1);
    HttpResult page =
        http_request("GET", "http://" + tenant.id() + ".pub.standin.localhost:" + port + "/b/my-board");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(alice.id), std::string::npos) << "no user id, so no storage path either";
    const std::size_t at = page.body.find("<img src=\"");
    ASSERT_NE(at, std::string::npos) << page.body;
    // The searched text `<img src="` is 10 characters long, so the link runs from at + 10 up to
    // the next quote.
    std::string link = page.body.substr(at + 10, page.body.find('"', at + 10) - at - 10);
    // The attribute is HTML-escaped, so the ampersands between query parameters must be restored
    // before the link can be requested. Every pass shortens the link by four characters, so the
    // loop ends.
    for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;)
        link.replace(amp, 5, "&");
    const images::Size shown = size_of(http_request("GET", link).body);
    // The flat pictures are at most 1206 wide and are not enlarged, so 2048 also shows that the
    // first picture on the page is the photo.
    EXPECT_EQ(std::max(shown.width, shown.height), 2048u) << "the page shows the large renditions";
}

TEST_F(ImageJobs, OneRefusedAttachFailsThatImageOnly) {
    // The second upload alone is refused. Uploads may overlap, so which image that hits is not
    // fixed, and the checks below look at totals instead of a path.
    tenant.add_fault(
        {{"path", UPLOAD_FN}, {"nth", 2}, {"count", 1}},
        {{"type", "reply"}, {"status", 413}, {"body", R"({"error":"too big","code":"payload_too_large"})"}});
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":7,"prepared":6,"failed":1})"));
    // The command itself still succeeds; the reason for the single failure, with status and raw
    // body, goes to the log.
    EXPECT_TRUE(logs->contains("attach_publication_renditions failed: Payload too large (HTTP 413): "
                               R"({"error":"too big","code":"payload_too_large"})"));
    EXPECT_TRUE(
        logs->contains("Publication renditions: prepared 6 of 7 image(s), 1 will publish from thumbnails"));
}

TEST_F(ImageJobs, RenditionJobEdges) {
    signed_out();
    tenant.clear_requests();
    // The same malformed board ID is used signed out and signed in. Signed out it yields zero
    // counts, so the session is looked at before the ID; signed in it is an error.
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"a/b"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})"));
    EXPECT_EQ(ok("backfill_cloud_thumbnails", candidates()), json::array());
    EXPECT_TRUE(tenant.requests().empty()) << "signed out: nothing is sent";
    as(alice);
    EXPECT_EQ(err("prepare_publication_renditions", R"({"boardId":"a/b"})"),
              "could not list the board's images: Unknown error: Invalid board ID format");
    // None of the five rows counts as considered: the path is null, empty, absent, an SVG in
    // capitals, or a bare file name without a folder.
    reply_once(
        "/rest/v1/images", 200,
        R"([{"storage_path":null},{"storage_path":""},{},{"storage_path":"u/b/x.SVG"},{"storage_path":"x.png"}])");
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})"));
    // Only the start of the message is compared, by asking rfind for a match at position 0, so the
    // text after the status may vary.
    reply_once("/rest/v1/images", 500, "<html>down</html>");
    EXPECT_EQ(err("prepare_publication_renditions", R"({"boardId":"B7"})")
                  .rfind("could not list the board's images: Server error (HTTP 500)", 0),
              0u);
}
