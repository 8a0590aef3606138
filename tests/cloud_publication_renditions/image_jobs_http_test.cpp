// The two image jobs through the dispatcher against the stand-in over real HTTP: alice's team
// board B7 holds seven cloud images, four of them also in her local images folder. Renditions
// and thumbnails are attached through upload-to-wasabi and read back as a stranger or as alice
// (team Studio's owner).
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

namespace {

constexpr const char* UPLOAD_FN = "/functions/v1/upload-to-wasabi";
constexpr const char* SIGNED_FN = "/functions/v1/get-signed-url";

class ImageJobs : public StudioCase {
protected:
    std::vector<std::string> paths; // sorted, as the listing orders them
    std::filesystem::path local;

    void SetUp() override {
        StudioCase::SetUp();
        tenant.sql("insert into boards (id, user_id, name) values ('B7', $1, 'Seven')", json::array({alice.id}));
        tenant.sql("insert into team_boards (board_id, team_id, shared_by) values ('B7', $1, $2)", json::array({t1, alice.id}));
        as(alice);
        local = *images::images_dir();
        for (int i = 0; i < 7; ++i) {
            // Image 0 is a photo stored sideways (orientation 6); the rest are flat pictures.
            const bool photo = i == 0;
            const std::string name = "0000000" + std::to_string(i) + "-0000-4000-8000-000000000000" + (photo ? ".jpg" : ".png");
            const std::string path = alice.id + "/B7/" + name;
            const std::string bytes = photo ? images::testing::jpeg_of(3000, 2000, 85, 6)
                                            : images::testing::png_of(images::testing::pattern_image(1200 + i, 900, images::Layout::RGB8));
            if (i % 2 == 0)
                std::ofstream(local / name, std::ios::binary) << bytes; // a local copy: no download
            else
                tenant.put_object(path, bytes, "image/png");
            tenant.sql("insert into images (board_id, user_id, storage_path, content_type) values ('B7', $1, $2, $3)",
                       json::array({alice.id, path, photo ? "image/jpeg" : "image/png"}));
            tenant.sql("insert into elements (board_id, id, user_id, element_type, z_index, data) values "
                       "('B7', $1, $2, 'image', $3, jsonb_build_object('src', $4::text))",
                       json::array({"img" + std::to_string(i), alice.id, i, path}));
            paths.push_back(path);
        }
    }

    json upload_gauge() {
        const json gauges = tenant.gauges();
        for (auto it = gauges.begin(); it != gauges.end(); ++it)
            if (it.key().find(UPLOAD_FN) != std::string::npos)
                return it.value();
        ADD_FAILURE() << "no gauge for the function: " << gauges.dump();
        return json{{"peak", 0}};
    }
    // The bytes of an object of alice's board, through a signed address as the page would get.
    std::string object_bytes(const std::string& path) {
        const std::vector<std::pair<std::string, std::string>> headers = {
            {"apikey", tenant.anon_key()}, {"Authorization", "Bearer " + alice.access_token}, {"Content-Type", "application/json"}};
        HttpResult url = http_request("POST", tenant.url() + SIGNED_FN, headers, json({{"path", path}, {"expires_in", 60}}).dump());
        EXPECT_EQ(url.status, 200) << url.body;
        return http_request("GET", url.json().at("url")).body;
    }
    images::Size size_of(const std::string& bytes) {
        EXPECT_EQ(bytes.substr(8, 4), "WEBP");
        auto d = images::decode_image(bytes);
        return d ? images::Size{d->width, d->height} : images::Size{};
    }
    std::string candidates() {
        json list = json::array();
        for (std::size_t i = 0; i < paths.size(); ++i)
            list.push_back({{"id", "img" + std::to_string(i)}, {"src", paths[i]}});
        return json({{"boardId", "B7"}, {"candidates", list}}).dump();
    }
};

} // namespace

TEST_F(ImageJobs, RenditionsInChunksOfThreeThenThePublicPageServesThem) {
    tenant.clear_requests();
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":7,"prepared":7,"failed":0})"));
    EXPECT_LE(upload_gauge().at("peak").get<int>(), 3) << "at most three images in flight";
    EXPECT_EQ(logged(UPLOAD_FN).size(), 7u);
    EXPECT_EQ(logged(SIGNED_FN).size(), 3u) << "the four local copies are not downloaded";
    const auto body = nlohmann::ordered_json::parse(logged(UPLOAD_FN).at(0).at("body").get<std::string>());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"board_id", "large", "medium", "mode", "path"}));
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})")) << "nothing left to render";

    const json row = tenant.sql("select publication_medium_path as m, publication_large_path as l from images "
                                "where storage_path = $1", json::array({paths[0]})).at(0);
    const images::Size m = size_of(object_bytes(row.at("m"))), l = size_of(object_bytes(row.at("l")));
    EXPECT_EQ(m, (images::Size{683, 1024})) << "the sideways photo comes out portrait";
    EXPECT_EQ(l, (images::Size{1365, 2048}));

    EXPECT_EQ(ok("publish_board", R"({"boardId":"B7","slug":"my-board"})").at("status"), "published");
    const std::string port = tenant.url().substr(tenant.url().rfind(':') + 1);
    HttpResult page = http_request("GET", "http://" + tenant.id() + ".pub.standin.localhost:" + port + "/b/my-board");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(alice.id), std::string::npos) << "no user id, so no storage path either";
    const std::size_t at = page.body.find("<img src=\"");
    ASSERT_NE(at, std::string::npos) << page.body;
    std::string link = page.body.substr(at + 10, page.body.find('"', at + 10) - at - 10);
    for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;)
        link.replace(amp, 5, "&");
    const images::Size shown = size_of(http_request("GET", link).body);
    EXPECT_EQ(std::max(shown.width, shown.height), 2048u) << "the page shows the large renditions";
}

TEST_F(ImageJobs, OneRefusedAttachFailsThatImageOnly) {
    tenant.add_fault({{"path", UPLOAD_FN}, {"nth", 2}, {"count", 1}},
                     {{"type", "reply"}, {"status", 413}, {"body", R"({"error":"too big","code":"payload_too_large"})"}});
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":7,"prepared":6,"failed":1})"));
    EXPECT_TRUE(logs->contains("attach_publication_renditions failed: Payload too large (HTTP 413): "
                               R"({"error":"too big","code":"payload_too_large"})"));
    EXPECT_TRUE(logs->contains("Publication renditions: prepared 6 of 7 image(s), 1 will publish from thumbnails"));
}

TEST_F(ImageJobs, RenditionJobEdges) {
    signed_out();
    tenant.clear_requests();
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"a/b"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})"));
    EXPECT_EQ(ok("backfill_cloud_thumbnails", candidates()), json::array());
    EXPECT_TRUE(tenant.requests().empty()) << "signed out: nothing is sent";
    as(alice);
    EXPECT_EQ(err("prepare_publication_renditions", R"({"boardId":"a/b"})"),
              "could not list the board's images: Unknown error: Invalid board ID format");
    reply_once("/rest/v1/images", 200,
               R"([{"storage_path":null},{"storage_path":""},{},{"storage_path":"u/b/x.SVG"},{"storage_path":"x.png"}])");
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})"),
              json::parse(R"({"considered":0,"prepared":0,"failed":0})"));
    reply_once("/rest/v1/images", 500, "<html>down</html>");
    EXPECT_EQ(err("prepare_publication_renditions", R"({"boardId":"B7"})").rfind("could not list the board's images: Server error (HTTP 500)", 0), 0u);
}

TEST_F(ImageJobs, ThumbnailsInCandidateOrderUprightWithFailuresLeftOut) {
    tenant.clear_requests();
    json attached = ok("backfill_cloud_thumbnails", candidates());
    ASSERT_EQ(attached.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(attached[i].at("id"), "img" + std::to_string(i));
    EXPECT_LE(upload_gauge().at("peak").get<int>(), 3);
    const auto body = nlohmann::ordered_json::parse(logged(UPLOAD_FN).at(0).at("body").get<std::string>());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"board_id", "mode", "path", "thumbnail", "thumbnail_content_type"}));
    const std::string stored = tenant.sql("select thumbnail_path as t from images where storage_path = $1",
                                          json::array({paths[0]})).at(0).at("t");
    EXPECT_EQ(attached[0].at("thumbnailSrc"), stored);
    EXPECT_EQ(size_of(object_bytes(stored)), (images::Size{256, 384})) << "the sideways photo's thumbnail is upright";
    EXPECT_TRUE(logs->contains("Thumbnail backfill: attached 7 of 7 candidates"));

    // The third attach refused, and the array form of a candidate.
    const std::string third = paths[3].substr(paths[3].rfind('/') + 1);
    tenant.add_fault({{"path", UPLOAD_FN}, {"bodyContains", third}, {"count", 1}}, {{"type", "reply"}, {"status", 413}, {"body", "big"}});
    json mixed = ok("backfill_cloud_thumbnails",
                    json({{"boardId", "B7"}, {"candidates", {json::array({"a", paths[1]}), {{"id", "b"}, {"src", paths[2]}},
                                                             json::array({"c", paths[3]}), json::array({"d", paths[4]}),
                                                             json::array({"d", paths[4]})}}})
                        .dump());
    std::vector<std::string> ids;
    for (const json& a : mixed)
        ids.push_back(a.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "d", "d"})) << "a duplicate is processed twice";
    EXPECT_TRUE(logs->contains("Thumbnail backfill failed for " + paths[3] + ": attach_thumbnail failed: Payload too large (HTTP 413): big"));
}

TEST_F(ImageJobs, ThumbnailCandidateFilterAndAttachEdges) {
    tenant.clear_requests();
    EXPECT_EQ(ok("backfill_cloud_thumbnails",
                 R"({"boardId":"B7","candidates":[["1","a/b.SVG"],["2","/abs/x.png"],["3","a\\b/x.png"],["4","c:/x.png"],)"
                 R"(["5","a/../x.png"],["6","x.png"],["7",""]]})"),
              json::array());
    EXPECT_EQ(ok("backfill_cloud_thumbnails", R"({"boardId":"B7","candidates":[]})"), json::array());
    EXPECT_TRUE(tenant.requests().empty()) << "nothing renderable: nothing sent";
    EXPECT_FALSE(logs->contains("Thumbnail backfill"));

    EXPECT_EQ(ok("backfill_cloud_thumbnails", json({{"boardId", "a/b"}, {"candidates", {{{"id", "x"}, {"src", paths[0]}}}}}).dump()),
              json::array());
    EXPECT_TRUE(logs->contains("attach_thumbnail failed: Unknown error: Invalid board ID format"));
    reply_once(UPLOAD_FN, 200, R"({"thumbnail_path":""})");
    EXPECT_EQ(ok("backfill_cloud_thumbnails", json({{"boardId", "B7"}, {"candidates", {{{"id", "x"}, {"src", paths[1]}}}}}).dump()),
              json::array());
    EXPECT_TRUE(logs->contains("attach_thumbnail failed: Unknown error: attach_thumbnail returned no thumbnail_path for " + paths[1]));
    // Hostile 2xx attach replies: each fails its one candidate, as the unknown kind.
    const std::string one = json({{"boardId", "B7"}, {"candidates", {{{"id", "x"}, {"src", paths[1]}}}}}).dump();
    for (const char* reply : {R"({"thumbnail_path":null})", R"({"thumbnail_path":5})", "<html>ok</html>",
                              R"({"thumbnail_path":"a","thumbnail_path":"b"})", R"({"thumbnail_path":"a"} x)", ""}) {
        reply_once(UPLOAD_FN, 200, reply);
        EXPECT_EQ(ok("backfill_cloud_thumbnails", one), json::array()) << reply;
    }
    EXPECT_TRUE(logs->contains("attach_thumbnail failed: Unknown error: Failed to parse attach_thumbnail response: "));
    reply_once(UPLOAD_FN, 200, R"({"publication_medium_path":"m","publication_large_path":null})");
    EXPECT_EQ(ok("prepare_publication_renditions", R"({"boardId":"B7"})").at("failed"), 1);
    EXPECT_TRUE(logs->contains("attach_publication_renditions failed: Unknown error: attach_publication_renditions "
                               "returned no rendition paths for "));
    EXPECT_NE(err("backfill_cloud_thumbnails", R"({"boardId":"B7","candidates":[{"id":"x"}]})").find("missing field `src`"),
              std::string::npos);
}
