#pragma once
// The fixture of the two image jobs through the dispatcher against the stand-in: alice's team
// board B7 holds seven cloud images, four of them also in her local images folder.
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/names.h"
#include "support/signed_in.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::testing {

// Serves as the path in the request log and in fault rules, and as the text searched for inside
// the gauges' keys.
inline constexpr const char* UPLOAD_FN = "/functions/v1/upload-to-wasabi";
inline constexpr const char* SIGNED_FN = "/functions/v1/get-signed-url";

class ImageJobs : public StudioCase {
protected:
    using json = nlohmann::json;

    // Entry i belongs to the element "img" + i. The names differ first in their eighth digit,
    // which is i, so pushing them in loop order already leaves them sorted.
    std::vector<std::string> paths; // sorted, as the listing orders them
    std::filesystem::path local;

    void SetUp() override {
        StudioCase::SetUp();
        tenant.sql("insert into boards (id, user_id, name) values ('B7', $1, 'Seven')",
                   json::array({alice.id}));
        tenant.sql("insert into team_boards (board_id, team_id, shared_by) values ('B7', $1, $2)",
                   json::array({t1, alice.id}));
        as(alice);
        local = *images::images_dir();
        for (int i = 0; i < 7; ++i) {
            // Image 0 is a photo stored sideways (orientation 6); the rest are flat pictures.
            const bool photo = i == 0;
            // Seven zeros and one digit make the first eight-digit group of a UUID-shaped name, so
            // i must stay below 10. Image 3 becomes 00000003-0000-4000-8000-000000000000.png.
            const std::string name =
                "0000000" + std::to_string(i) + "-0000-4000-8000-000000000000" + (photo ? ".jpg" : ".png");
            const std::string path = alice.id + "/B7/" + name;
            // The photo is stored 3000 x 2000 but shows upright as 2000 x 3000. The flat pictures
            // get widths from 1201 to 1206, all below 2048, so a 2048-pixel side can only come
            // from the photo.
            const std::string bytes = photo ? images::testing::jpeg_of(3000, 2000, 85, 6)
                                            : images::testing::png_of(images::testing::pattern_image(
                                                  1200 + i, 900, images::Layout::RGB8));
            // Even indexes 0, 2, 4 and 6 go to disk and 1, 3 and 5 to the object store. The photo
            // has index 0, so the fixed image/png type of the uploads is right for them. The
            // temporary stream closes at the end of its statement, which puts the bytes on disk
            // before a job looks for them.
            if (i % 2 == 0)
                std::ofstream(local / name, std::ios::binary) << bytes; // a local copy: no download
            else
                tenant.put_object(path, bytes, "image/png");
            tenant.sql("insert into images (board_id, user_id, storage_path, content_type) values ('B7', $1, "
                       "$2, $3)",
                       json::array({alice.id, path, photo ? "image/jpeg" : "image/png"}));
            // The element's src holds the storage path itself, not an address. The cast to text is
            // needed because jsonb_build_object takes arguments of any type and PostgreSQL could
            // not infer one for $4.
            tenant.sql("insert into elements (board_id, id, user_id, element_type, z_index, data) values "
                       "('B7', $1, $2, 'image', $3, jsonb_build_object('src', $4::text))",
                       json::array({"img" + std::to_string(i), alice.id, i, path}));
            paths.push_back(path);
        }
    }

    // Finds the gauge by substring, as the key may hold more than the path. Without a match the
    // test is marked failed, and a zero peak is returned so that the caller's at("peak") does not
    // throw.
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
        // Only the request for the signed address carries alice's token; the download after it
        // sends no headers, so the address alone has to grant the access.
        const std::vector<std::pair<std::string, std::string>> headers = {
            {"apikey", tenant.anon_key()},
            {"Authorization", "Bearer " + alice.access_token},
            {"Content-Type", "application/json"}};
        HttpResult url = http_request("POST", tenant.url() + SIGNED_FN, headers,
                                      json({{"path", path}, {"expires_in", 60}}).dump());
        EXPECT_EQ(url.status, 200) << url.body;
        return http_request("GET", url.json().at("url")).body;
    }
    images::Size size_of(const std::string& bytes) {
        // A WebP file starts with RIFF, four bytes of length and then WEBP, hence offset 8. Bytes
        // that do not decode give an empty size, which then fails the caller's comparison.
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

} // namespace tobrel::testing
