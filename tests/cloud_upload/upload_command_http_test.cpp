// upload_image_to_cloud through the dispatcher, signed in through this case's keyring, against the
// stand-in over real HTTP.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_upload/png.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace tobrel;
using namespace tobrel::testing;
using Json = nlohmann::json;

namespace {

// A tenant with one user and the board b1, a data area in a temporary folder, and the
// dispatcher with every command bound; `sign_in` stores the user's session in the keyring.
struct CommandSetup {
    // Members are initialised in this order, so the tenant exists before its user is made from it,
    // and both are ready when the constructor body runs.
    StandInTenant tenant = StandIn::get().new_tenant();
    StandInUser user = tenant.create_user("owner@example.test");
    TempDir tmp;
    std::shared_ptr<app::Commands> commands = std::make_shared<app::Commands>();
    std::unique_ptr<app::CommandDispatcher> dispatcher;
    CommandSetup() {
        tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'One')", Json::array({user.id}));
        // Environment variables belong to the whole process and are not unset afterwards. Each new
        // setup overwrites them with its own tenant, so two setups cannot be in use at once.
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(tmp / "app");
        // EXPECT rather than ASSERT, because gtest's fatal macros return from the function and do
        // not compile in a constructor.
        EXPECT_TRUE(storage::set_current_user(user.id).ok());
        app::bind_registered(*commands);
        // The last option runs each function it is given at once on the calling thread, so that
        // work is over when the call returns.
        dispatcher = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
    }
    // Members are destroyed after this body, so the temporary folder still exists here. The user
    // and then the data folder are reset, the reverse of the constructor's order, so the next case
    // does not inherit them.
    ~CommandSetup() {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    // Kept apart from the constructor so a case can first check the signed-out answers. A failed
    // ASSERT leaves only this function; the calling test goes on.
    void sign_in() {
        cloud::StoredCredentials c{user.id, user.access_token, user.refresh_token,
                                   format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                                   user.email};
        ASSERT_TRUE(cloud::store_credentials_with_timeout(c).ok());
        cloud::reset_refresh_state();
    }
};

} // namespace

TEST(UploadImageCommand, UploadsAStoredImageAndRefusesBadArguments) {
    CommandSetup s;
    auto& tenant = s.tenant;
    auto& user = s.user;
    auto& tmp = s.tmp;
    auto& d = *s.dispatcher;
    // This lies under the app folder given to set_app_data_dir. The file outside it holds the same
    // PNG bytes, so only its place can be the reason for its refusal.
    const auto images = tmp / "app" / "users" / user.id / "images";
    std::filesystem::create_directories(images);
    const std::string png = png_bytes(64, 32);
    std::ofstream(images / "pic.png", std::ios::binary) << png;
    std::ofstream(tmp / "outside.png", std::ios::binary) << png;
    std::ofstream(images / "v.svg", std::ios::binary) << "<svg/>";
    auto args = [](const std::filesystem::path& p, const std::string& board) {
        return Json{{"imagePath", p.string()}, {"boardId", board}}.dump();
    };

    // Without a session the file is read first, then the token step refuses.
    EXPECT_EQ(error_text(d, "upload_image_to_cloud", args(images / "pic.png", "b1")),
              "Not authenticated. Please sign in.");
    struct Refusal {
        std::filesystem::path path;
        std::string board;
        std::string text;
    };
    // These rows run before sign_in and still get their own texts, which shows that these checks
    // come before the token step. The row with four ".." climbs from images through the user's
    // folder, users and app to the temporary folder, and so names the real outside.png.
    const Refusal refusals[] = {
        {images / "pic.png", "b/1", "Invalid board ID format"},
        {images / "pic.png", "b.1", "Invalid board ID format"},
        {tmp / "outside.png", "b1", "Image path is outside the allowed directory"},
        {images / ".." / ".." / ".." / ".." / "outside.png", "b1",
         "Image path is outside the allowed directory"},
        {"pic.png", "b1", "Image path is outside the allowed directory"},
        {images / "missing.png", "b1", "Image file not found: " + (images / "missing.png").string()},
        {images / "v.svg", "b1", "Unsupported image format: svg"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.path.string() + " " + r.board);
        EXPECT_EQ(error_text(d, "upload_image_to_cloud", args(r.path, r.board)), r.text);
    }
    // In a raw string the escape reaches the JSON parser untouched, which turns it into a NUL byte
    // in the middle of the path.
    EXPECT_EQ(error_text(d, "upload_image_to_cloud", R"({"imagePath":"a\u0000b","boardId":"b1"})"),
              "Invalid image path");
    // None of the refusals so far may have cost a request to the backend.
    EXPECT_TRUE(tenant.requests().empty());

    s.sign_in();
    const std::string body = ok_body(d, "upload_image_to_cloud", args(images / "pic.png", "b1"));
    const auto reply = Json::parse(body);
    std::vector<std::string> keys;
    for (const auto& [k, _] : reply.items())
        keys.push_back(k);
    // Checked on the raw text because Json sorts its keys when parsing and would hide the order in
    // which they were sent. The prefix is 11 characters long.
    EXPECT_EQ(body.substr(0, 11), R"({"success":)");
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(reply.at("success"), true);
    EXPECT_EQ(reply.at("sizeBytes"), png.size());
    EXPECT_EQ(reply.at("mimeType"), "image/png");
    // Despite its key, the value is a storage path that starts with the user's id and the board,
    // not a URL.
    const std::string path = reply.at("cloudUrl");
    EXPECT_EQ(path.rfind(user.id + "/b1/", 0), 0u) << path;
    EXPECT_EQ(
        tenant.sql("select filename, width, height from images where storage_path = $1", Json::array({path})),
        Json::parse(R"([{"filename":"pic.png","width":64,"height":32}])"));
    // A board id over the id length passes the pattern and is refused by the upload client.
    const std::string long_id(101, 'a');
    const std::string text = error_text(d, "upload_image_to_cloud", args(images / "pic.png", long_id));
    EXPECT_NE(text.find("board"), std::string::npos) << text;
}

// The refusals come first, while no session is stored; after sign_in the same path is loaded
// twice, and the request log tells a download from a cache read.
TEST(LoadCloudImageCommand, DownloadsOnceThenReadsTheCachedFile) {
    CommandSetup s;
    auto& tenant = s.tenant;
    auto& user = s.user;
    auto& d = *s.dispatcher;
    const std::string png = png_bytes(8, 4);
    const std::string path = user.id + "/b1/abc.png";
    tenant.put_object(path, png, "image/png");
    auto args = [](const std::string& p) { return Json{{"storagePath", p}}.dump(); };

    for (const std::string bad : {"x.png", "/abs/x.png", "https://x/abc.png"})
        EXPECT_EQ(error_text(d, "load_cloud_image", args(bad)), "Not a cloud storage path: " + bad);
    EXPECT_EQ(error_text(d, "load_cloud_image", args(path)).rfind("Not signed in: ", 0), 0u);

    s.sign_in();
    // Leaves only the requests of the two loads below to be counted.
    tenant.clear_requests();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const app::Reply r = call_command(d, "load_cloud_image", args(path));
        ASSERT_TRUE(r.ok) << r.body;
        // The image comes back as raw bytes, so the reply must not be marked as JSON.
        EXPECT_FALSE(r.body_is_json);
        EXPECT_EQ(r.body, png);
    }
    int signs = 0;
    for (const auto& e : tenant.requests())
        signs += e.at("path").get<std::string>().rfind("/functions/v1/get-signed-url", 0) == 0;
    // Two loads, one signed address: the second pass was answered without asking the backend for
    // another.
    EXPECT_EQ(signs, 1);
    const std::string missing = user.id + "/b1/nothing.png";
    EXPECT_EQ(error_text(d, "load_cloud_image", args(missing)), "Failed to download cloud image: " + missing);
}
