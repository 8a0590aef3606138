// A board's image push against the stand-in over real HTTP: uploads and adoptions rewriting the
// in-memory board, the refusals that are remembered, hostile replies, and a cut connection.
#include "cloud/push/image_push.h"
#include "cloud/push/push_snapshot.h"
#include "cloud_client/standin_account.h"
#include "cloud_pull/pull_support.h"
#include "cloud_push/image_element.h"
#include "cloud_upload/png.h"
#include "images/conversion.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

using namespace tobrel;
using namespace tobrel::cloud::push;
using namespace tobrel::testing;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using Cause = cloud::sync::RejectedImageCause;

namespace {

// Matches any POST to the upload function; fn_mode narrows it to one step of the upload by its
// body.
const Json FN = {{"method", "POST"}, {"path", "/functions/v1/upload-to-wasabi"}};
// The mode is looked for as plain text in the request body, so the match needs the body to be
// compact JSON with no space after the colon.
Json fn_mode(const std::string& mode) {
    Json m = FN;
    m["bodyContains"] = "\"mode\":\"" + mode + "\"";
    return m;
}

// A 2×2 24-bit BMP and a 2×2 8-bit grey baseline TIFF, written by hand.
std::string bmp_bytes() {
    // Appends the low n bytes of v, lowest first: 70 in four bytes becomes 46 00 00 00 in hex.
    auto le = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string s = "BM";
    // The size field is 54 bytes of headers plus 16 of pixels, and the pixels start at 54. A row
    // of two 3-byte pixels is 6 bytes, padded to a multiple of four, so 8; two rows give the 16
    // bytes appended at the end.
    le(s, 54 + 16, 4), le(s, 0, 4), le(s, 54, 4);
    le(s, 40, 4), le(s, 2, 4), le(s, 2, 4), le(s, 1, 2), le(s, 24, 2), le(s, 0, 4), le(s, 16, 4);
    le(s, 2835, 4), le(s, 2835, 4), le(s, 0, 4), le(s, 0, 4);
    s.append(16, '\x40');
    return s;
}
std::string tiff_bytes() {
    auto le = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string s = "II";
    le(s, 42, 2), le(s, 8, 4);
    // Each entry is a tag, a type and a value; the loop below writes a count of 1 between the last
    // two. The value 122 is where the pixels start: 8 bytes of header, 2 for the entry count, 9
    // entries of 12 bytes and 4 closing bytes make 8 + 2 + 108 + 4. Adding or removing an entry
    // moves it by 12 and changes the count too.
    const std::uint32_t entries[][3] = {{256, 3, 2},   {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 122}, {277, 3, 1}, {278, 3, 2}, {279, 4, 4}};
    le(s, 9, 2);
    for (const auto& e : entries)
        le(s, e[0], 2), le(s, e[1], 2), le(s, 1, 4), le(s, e[2], 4);
    le(s, 0, 4);
    s.append(4, '\x80');
    return s;
}

// An account with two boards, b1 to push and "other" to adopt from, plus a local data area for its
// user. The data directory and current user are process-wide, so only one Push may be alive at a
// time.
struct Push {
    Account a = make_account();
    TempDir tmp;
    storage::DataArea area;
    fs::path images;
    std::string other; // a storage path prefix of the account's other board
    Push() {
        a.tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B'), ('other', $1, 'O')",
                     Json::array({a.user.id}));
        // Directory first, then user, then the lookup: resolve_data_area takes no arguments, so
        // what it answers depends on this state being in place.
        storage::set_app_data_dir(tmp / "app");
        EXPECT_TRUE(storage::set_current_user(a.user.id).ok());
        area = storage::resolve_data_area().value();
        images = area.root / "images";
        fs::create_directories(images);
        other = a.user.id + "/other/";
        // Forgets what the setup sent, so cases that expect zero requests count only their own.
        a.tenant.clear_requests();
    }
    // Runs before the members are destroyed, so the process-wide state stops pointing at the
    // temporary directory while that directory still exists.
    ~Push() {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    void file(const std::string& name, const std::string& bytes) { write_file(images / name, bytes); }
    // Rewrites the fields of board in place, so a second run on the same object continues from the
    // first one's result. The push goes to b1 whatever id the board object holds.
    BoardImagePushResult run(model::BoardData& board, std::size_t jobs = 5) {
        return upload_board_images(area, a.config, a.token(), "b1", board, jobs);
    }
    // Counts the function calls of one mode by parsing each logged body; the comparison adds 0 or
    // 1. A body without a mode throws and fails the case.
    std::size_t calls(const std::string& mode) {
        std::size_t n = 0;
        for (const auto& e : logged(a.tenant, "/functions/v1/upload-to-wasabi"))
            n += Json::parse(e.at("body").get<std::string>()).at("mode") == mode;
        return n;
    }
    // Counts every request the tenant logged, not just calls to the upload function, so a zero
    // here also rules out listings and store traffic.
    std::size_t requests() { return a.tenant.requests().size(); }
};

// Throws on an index past the end or an element that is not an image, which ends the case instead
// of reading a wrong field.
const model::ImageElement& img(const model::BoardData& b, std::size_t i) {
    return std::get<model::ImageElement>(b.elements.at(i).kind);
}

// Takes the list by value, so moving its images out leaves the caller's list intact for building
// another board.
model::BoardData board_of(std::vector<model::ImageElement> images) {
    model::BoardData b;
    b.board.id = "b1";
    b.board.name = "B";
    for (auto& i : images)
        b.elements.emplace_back(std::move(i));
    return b;
}

} // namespace

TEST(ImagePushHttp, UploadsLocalFilesAndAdoptsAnotherBoardsImageOnce) {
    Push p;
    const std::string a = png_bytes(8, 4), x = png_bytes(3, 3);
    p.file("a.png", a);
    p.file("a_t.png", png_bytes(2, 1));
    p.file("b.png", png_bytes(5, 5));
    p.file("c.png", png_bytes(5, 5));
    p.file("x.png", x); // the local copy of the other board's object
    p.a.tenant.put_object(p.other + "x.png", x, "image/png");
    const std::string own = p.a.user.id + "/b1/own.png";
    // Between them the seven elements cover a local file with a thumbnail, a foreign source used
    // in three fields, a local source with a foreign thumbnail, web and data addresses, a path
    // already under b1, and a file still being converted.
    auto board = board_of({image("e1", "a.png", "a_t.png"), image("e2", p.other + "x.png"),
                           image("e3", p.other + "x.png"), image("e4", "b.png", p.other + "x.png"),
                           image("e5", "https://x/y.png", "data:image/png;base64,AA"), image("e6", own),
                           image("e7", "c.png")});
    // c.png stays marked through the later runs as well, so it is skipped there too and the
    // request count at the end can be zero.
    auto pending = images::mark_conversion_pending("c.png");

    auto r = p.run(board);
    // Counts fields, not files or calls: both of e1, the sources of e2 and e3, and both of e4 make
    // 6. The three local files among them take one presign each, and the three uses of x.png share
    // a single adoption.
    EXPECT_EQ(r.uploaded, 6u);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(r.midOptimization, 1u);
    EXPECT_TRUE(r.rejected.empty());
    EXPECT_EQ(p.calls("adopt"), 1u);
    EXPECT_EQ(p.calls("presign"), 3u);
    for (const auto& v :
         {img(board, 0).src, *img(board, 0).thumbnail_src, img(board, 1).src, img(board, 3).src})
        EXPECT_TRUE(is_own_cloud_path(v, "b1")) << v;
    // All fields that named the same foreign source must end with the same new path, since there
    // was one adoption for them.
    EXPECT_EQ(img(board, 1).src, img(board, 2).src);
    EXPECT_EQ(img(board, 1).src, *img(board, 3).thumbnail_src);
    EXPECT_NE(img(board, 1).src, p.other + "x.png");
    EXPECT_EQ(img(board, 4).src, "https://x/y.png");
    EXPECT_EQ(img(board, 5).src, own);
    EXPECT_EQ(img(board, 6).src, "c.png");
    // Both kinds of job leave the bytes under the cloud name too; the originals stay.
    auto local_name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    // The part after the last slash of the cloud path is the file name expected in the images
    // folder, so the picture can be shown without a download.
    EXPECT_EQ(read_file(p.images / local_name(img(board, 0).src)), a);
    EXPECT_EQ(read_file(p.images / local_name(img(board, 1).src)), x);
    EXPECT_TRUE(fs::exists(p.images / "x.png"));

    // A board with nothing left to push sends nothing, one job at a time or none given.
    p.a.tenant.clear_requests();
    // Works on the board the first run rewrote. Zero jobs must neither hang nor send anything.
    for (std::size_t jobs : {0u, 1u}) {
        auto again = p.run(board, jobs);
        EXPECT_EQ(again.uploaded + again.failed, 0u);
    }
    EXPECT_EQ(p.requests(), 0u);
}

TEST(ImagePushHttp, OneJobAtATimeStillPushesEveryFieldInOrder) {
    Push p;
    std::vector<model::ImageElement> els;
    for (int i = 0; i < 4; ++i) {
        p.file("f" + std::to_string(i) + ".png", png_bytes(4 + i, 4));
        els.push_back(image("e" + std::to_string(i), "f" + std::to_string(i) + ".png"));
    }
    auto board = board_of(els);
    // Zero permits would let no upload start if taken literally; the push has to get through all
    // four fields anyway.
    auto r = p.run(board, 0);
    EXPECT_EQ(r.uploaded, 4u);
    // Counting the complete calls shows that every upload reached its final step, not just its
    // presign.
    EXPECT_EQ(p.calls("complete"), 4u);
}

// The permit count bounds the jobs in flight: with each presign held back a little, one job at a
// time never overlaps two, five do, and never more than five.
TEST(ImagePushHttp, JobsAtATimeBoundsTheUploadsInFlight) {
    Push p;
    std::vector<model::ImageElement> els;
    for (int i = 0; i < 6; ++i) {
        p.file("g" + std::to_string(i) + ".png", png_bytes(4, 4 + i));
        els.push_back(image("e" + std::to_string(i), "g" + std::to_string(i) + ".png"));
    }
    Json slow = fn_mode("presign");
    slow["count"] = 0;
    // The delay keeps each job open long enough for permitted jobs to overlap; without it a fast
    // backend could finish one before the next begins, and the lower bound below would be left to
    // chance.
    p.a.tenant.add_fault(slow, {{"type", "delay"}, {"ms", 300}});
    // Finds the upload function's gauge by part of its key and answers its highest number of
    // simultaneous requests. With no such gauge it fails the case and answers 0, which the lower
    // bound rejects as well.
    auto peak = [&] {
        const Json gauges = p.a.tenant.gauges();
        for (auto it = gauges.begin(); it != gauges.end(); ++it)
            if (it.key().find("/functions/v1/upload-to-wasabi") != std::string::npos)
                return it.value().at("peak").get<int>();
        ADD_FAILURE() << gauges.dump();
        return 0;
    };
    // One job runs before five, so a high peak from the wider run cannot be mistaken for the
    // single job's.
    for (std::size_t jobs : {1u, 5u}) {
        SCOPED_TRACE(jobs);
        p.a.tenant.clear_requests();
        // A fresh board each time: the previous run replaced the local names with cloud paths, and
        // there would be nothing left to upload.
        auto board = board_of(els);
        EXPECT_EQ(p.run(board, jobs).uploaded, 6u);
        const int seen = peak();
        // The lower bound for five jobs is only 2, because how many really overlap depends on
        // timing. The upper bound is the rule itself and holds exactly.
        EXPECT_GE(seen, jobs == 1 ? 1 : 2);
        EXPECT_LE(seen, static_cast<int>(jobs));
    }
}

TEST(ImagePushHttp, UnresolvableImagesFolderCountsEveryLocalFieldAsFailed) {
    Push p;
    fs::remove_all(p.images);
    // A plain file now sits where the folder should be, so the images folder can neither be opened
    // nor created.
    write_file(p.images, "not a folder");
    auto board = board_of(
        {image("e1", "a.png", "a_t.png"), image("e2", "/abs/b.png"), image("e3", p.other + "x.png")});
    const auto before = board;
    auto r = p.run(board);
    // The three are a.png, a_t.png and /abs/b.png. The field of e3 names a cloud path and is not
    // counted.
    EXPECT_EQ(r.failed, 3u);
    EXPECT_EQ(r.uploaded, 0u);
    // A push that cannot start must leave the board exactly as it was, so a later one can try the
    // same fields again.
    EXPECT_EQ(board, before);
    EXPECT_EQ(p.requests(), 0u);
}

TEST(ImagePushHttp, AdoptionRefusalsDeferralsAndHostileReplies) {
    Push p;
    // Capturing starts before the first push, because the log counts at the end cover the whole
    // case.
    auto logs = capture_logs();
    // 415 source_unsupported: remembered; later pushes send no adoption. Without a local copy
    // nothing is tried at all; with one, the copy is uploaded instead.
    p.a.tenant.put_object(p.other + "s.png", "plain text", "text/plain");
    auto board = board_of({image("e1", p.other + "s.png")});
    auto r = p.run(board);
    EXPECT_EQ(p.calls("adopt"), 1u);
    EXPECT_EQ(img(board, 0).src, p.other + "s.png");
    // A refused adoption without a local copy is neither a success nor a failure: the field simply
    // keeps its value.
    EXPECT_EQ(r.failed + r.uploaded, 0u);
    EXPECT_TRUE(is_adoption_refused(p.other + "s.png"));
    p.a.tenant.clear_requests();
    r = p.run(board);
    EXPECT_EQ(p.requests(), 0u);
    // The local copy is found by the last part of the foreign path. Once it exists, the remembered
    // refusal leads straight to an upload, with no new adoption call.
    p.file("s.png", png_bytes(6, 6));
    r = p.run(board);
    EXPECT_EQ(p.calls("adopt"), 0u);
    EXPECT_EQ(p.calls("presign"), 1u);
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_TRUE(is_own_cloud_path(img(board, 0).src, "b1"));

    // 404: the cached copy goes up instead; without one the field stays.
    p.file("gone2.png", png_bytes(6, 7));
    // Neither object is in the store; only the second has a local copy to fall back on.
    board = board_of({image("e1", p.other + "gone.png"), image("e2", p.other + "gone2.png")});
    p.a.tenant.clear_requests();
    r = p.run(board);
    EXPECT_EQ(p.calls("adopt"), 2u);
    EXPECT_EQ(img(board, 0).src, p.other + "gone.png");
    EXPECT_TRUE(is_own_cloud_path(img(board, 1).src, "b1"));
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_EQ(r.failed, 0u);
    // Unlike the 415 above, a missing source is not remembered, so a later push may ask again.
    EXPECT_FALSE(is_adoption_refused(p.other + "gone.png"));

    // Transient answers and unusable replies defer: nothing changes, nothing fails, no file
    // appears outside the images folder.
    p.a.tenant.put_object(p.other + "t.png", png_bytes(2, 2), "image/png");
    const std::string source = p.other + "t.png";
    // The first five, including the empty object and the null path, are expected to count as
    // transient. The last three name a path that is not under this board: one climbing out, one of
    // the other board and one ending in "..". The log counts below, 5 and 3, follow this split and
    // must change with the list.
    const Json replies[] = {
        {{"status", 503}, {"body", R"({"error":"busy","code":"unavailable"})"}},
        {{"status", 409}, {"body", R"({"error":"conflict"})"}},
        {{"status", 429}, {"body", R"({"error":"slow down"})"}},
        {{"status", 200}, {"body", R"({})"}},
        {{"status", 200}, {"body", R"({"path":null})"}},
        {{"status", 200}, {"body", R"({"path":"../../x"})"}},
        {{"status", 200}, {"body", Json{{"path", p.a.user.id + "/other/x.png"}}.dump()}},
        {{"status", 200}, {"body", Json{{"path", p.a.user.id + "/b1/.."}}.dump()}},
    };
    // With a local copy at hand an upload would be possible, so the zero presigns below show that
    // a deferred adoption waits instead of falling back to the copy.
    p.file("t.png", png_bytes(2, 2));
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.dump());
        Json action = reply;
        action["type"] = "reply";
        p.a.tenant.add_fault(fn_mode("adopt"), action);
        p.a.tenant.clear_requests();
        board = board_of({image("e1", source)});
        r = p.run(board);
        EXPECT_EQ(img(board, 0).src, source);
        EXPECT_EQ(r.uploaded + r.failed, 0u);
        EXPECT_TRUE(r.rejected.empty());
        EXPECT_EQ(p.calls("adopt"), 1u);
        EXPECT_EQ(p.calls("presign"), 0u);
        // If any of these replies were remembered as a refusal, the next turn would send no
        // adoption and its count of 1 would fail.
        EXPECT_FALSE(is_adoption_refused(source));
    }
    // Once for the whole case, although the same refused source was pushed three times.
    EXPECT_EQ(logs->count("Will not ask to adopt " + p.other + "s.png again this session"), 1u);
    EXPECT_EQ(logs->count("Adoption of " + source + " deferred (transient)"), 5u);
    EXPECT_EQ(logs->count("Adoption of " + source + " answered a storage path that is not this board's"), 3u);
    // The reply "../../x" would climb out of the images folder if it were used as a file name;
    // these two checks look above that folder for a stray x.
    EXPECT_FALSE(fs::exists(p.tmp / "app" / "users" / "x"));
    EXPECT_FALSE(fs::exists(p.area.root / "x"));
}

TEST(ImagePushHttp, UploadRefusalsAreRememberedPerFileVersion) {
    Push p;
    // Makes the backend refuse at the complete step, so the refusal is learned only after the
    // upload itself.
    p.a.tenant.settings({{"completeUnsupported", true}});
    p.file("a.png", png_bytes(4, 4));
    auto board = board_of({image("e1", "a.png")});
    auto r = p.run(board);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_EQ(r.rejected[0], (ImageRejection{"a.png", "the cloud will not accept this image", true, true,
                                             Cause::CloudRefused}));
    EXPECT_EQ(r.failed, 1u);
    // A new refusal is turned into a report for the user; the repeated one further down gives an
    // empty list.
    EXPECT_EQ(collect_unuploadable_images("b1", "B", r.rejected).size(), 1u);

    // The same file again: refused without a request and not reported again.
    p.a.tenant.clear_requests();
    r = p.run(board);
    EXPECT_EQ(p.requests(), 0u);
    // The rejection is still listed although nothing was sent, so the caller knows why the image
    // is missing; only newlyRefused changes.
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_FALSE(r.rejected[0].newlyRefused);
    EXPECT_TRUE(collect_unuploadable_images("b1", "B", r.rejected).empty());

    // Touched, it is offered again.
    fs::last_write_time(p.images / "a.png",
                        fs::last_write_time(p.images / "a.png") + std::chrono::seconds(5));
    // The refusal is tied to the file's version, and the modification time moved by five seconds
    // makes it a new one. The backend must accept again before the push, or the new version would
    // be refused as well.
    p.a.tenant.settings({{"completeUnsupported", false}});
    r = p.run(board);
    EXPECT_EQ(p.calls("presign"), 1u);
    EXPECT_EQ(r.uploaded, 1u);
}

TEST(ImagePushHttp, LocalChecksRefuseBeforeAnyRequest) {
    Push p;
    p.file("p.bmp", bmp_bytes());
    p.file("s.tiff", tiff_bytes());
    // One pixel over the limit; edge.png below is exactly on it and must pass.
    p.file("wide.png", png_bytes(10001, 5));
    p.file("edge.png", png_bytes(10000, 5));
    p.file("junk.png", "not an image");
    // A valid picture outside the images folder, so it can only be refused for where it lies, not
    // for its content.
    write_file(p.tmp / "outside.png", png_bytes(2, 2));
    struct Case {
        std::string src;
        std::optional<ImageRejection> rejection; // none: uploaded
        std::uint64_t failed;
    };
    const Case cases[] = {
        {"p.bmp",
         ImageRejection{"p.bmp", "the cloud does not accept image/bmp files (only JPEG, PNG, WebP and GIF)",
                        true, true, Cause::UnsupportedType},
         1},
        {"s.tiff",
         ImageRejection{"s.tiff", "the cloud does not accept image/tiff files (only JPEG, PNG, WebP and GIF)",
                        true, true, Cause::UnsupportedType},
         1},
        {"wide.png",
         ImageRejection{"wide.png", "it is 10001x5 pixels, over the cloud's 10000x10000 limit", true, true,
                        Cause::Oversize},
         1},
        {"junk.png", ImageRejection{"junk.png", "it is not a readable image", true, true, Cause::Unreadable},
         1},
        // References no push on this computer can ever upload: refused once, not holding the board.
        {"file:///home/u/a.png",
         ImageRejection{"a.png", "it is not in this computer's image folder", true, false, Cause::Unreadable},
         0},
        {"C:\\pics\\a.png",
         ImageRejection{"C:\\pics\\a.png", "it is not in this computer's image folder", true, false,
                        Cause::Unreadable},
         0},
        {(p.tmp / "outside.png").string(),
         ImageRejection{"outside.png", "it is not in this computer's image folder", true, false,
                        Cause::Unreadable},
         0},
        {"missing.png", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        auto board = board_of({image("e1", c.src)});
        // The same board is pushed twice: the second push must give the same rejection with
        // newlyRefused false, and the field must still hold its original value.
        for (bool again : {false, true}) {
            auto r = p.run(board);
            EXPECT_EQ(r.failed, c.failed);
            EXPECT_EQ(img(board, 0).src, c.src);
            // missing.png ends here: it counts as failed but gives no rejection, so nothing is
            // reported as refused.
            if (!c.rejection) {
                EXPECT_TRUE(r.rejected.empty());
                continue;
            }
            ASSERT_EQ(r.rejected.size(), 1u);
            auto want = *c.rejection;
            want.newlyRefused = !again;
            EXPECT_EQ(r.rejected[0], want);
        }
    }
    // Covers all 16 pushes above, eight sources pushed twice. It has to stand before the edge.png
    // push, which does send requests.
    EXPECT_EQ(p.requests(), 0u);

    auto board = board_of({image("e1", "edge.png")});
    EXPECT_EQ(p.run(board).uploaded, 1u);
}

// The connection to the store is cut after the third part of a 40 MiB image: the field stays, the
// plan is aborted, and the next push stores the image once.
TEST(ImagePushHttp, ACutConnectionLeavesTheFieldForTheNextPush) {
    Push p;
    // A fixed seed gives the same picture on every run. Random pixels hardly compress, so the PNG
    // stays near its raw size: 3300 × 3300 × 4 is 43,560,000 bytes, just over the 41,943,040 of 40
    // MiB.
    std::mt19937 gen(7);
    images::DecodedImage noise;
    noise.width = noise.height = 3300;
    noise.layout = images::Layout::RGBA8;
    const std::size_t n = std::size_t{noise.width} * noise.height * 4;
    noise.pixels.reset(static_cast<std::uint8_t*>(std::malloc(n)));
    for (std::size_t i = 0; i < n; ++i)
        noise.pixels.get()[i] = static_cast<std::uint8_t>(gen());
    const std::string bytes = *images::encode_png(noise);
    // Stops here if the picture is too small, since the cut below needs a fourth part to act on.
    ASSERT_GT(bytes.size(), 40u * 1024 * 1024);
    p.file("big.png", bytes);
    // Only the fourth part is dropped; the first three go through, so the push fails with an
    // upload half done.
    Json cut = {{"method", "PUT"}, {"host", "objects"}, {"pathPattern", "partNumber=4&"}, {"count", 0}};
    p.a.tenant.add_fault(cut, {{"type", "drop"}});
    auto board = board_of({image("e1", "big.png")});
    auto r = p.run(board);
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(img(board, 0).src, "big.png");
    // The unfinished upload has to be given up explicitly, and complete must not be called for it.
    EXPECT_EQ(p.calls("abort"), 1u);
    EXPECT_EQ(p.calls("complete"), 0u);

    // The cut must be lifted first, or the second push would break at the same part.
    p.a.tenant.clear_faults();
    p.a.tenant.clear_requests();
    r = p.run(board);
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_EQ(p.calls("complete"), 1u);
    EXPECT_TRUE(is_own_cloud_path(img(board, 0).src, "b1"));
    // Exactly one row: the aborted attempt left none behind and the second push added its own.
    auto rows = p.a.tenant.sql("select count(*)::int as n from images where board_id = 'b1'");
    EXPECT_EQ(rows.at(0).at("n"), 1);
}

// An object-store refusal whose body echoes the signed request: nothing of the signature reaches
// the log or the push's result, and the image is only left for the next push.
TEST(ImagePushHttp, StoreErrorBodiesNeverReachTheLog) {
    Push p;
    auto logs = capture_logs();
    // With a single presigned PUT there is one store request, the one the fault below answers with
    // 403.
    p.a.tenant.settings({{"presignMode", "single"}});
    p.a.tenant.add_fault(
        {{"method", "PUT"}, {"host", "objects"}},
        {{"type", "reply"},
         {"status", 403},
         {"body", "<Error><Code>AccessDenied</Code><Message>X-Amz-Signature=SECRET123</Message></Error>"}});
    p.file("a.png", png_bytes(4, 4));
    auto board = board_of({image("e1", "a.png")});
    auto r = p.run(board);
    EXPECT_EQ(r.failed, 1u);
    // A refusal by the store says nothing about the picture itself, so it is a plain failure and
    // not a rejection that would be remembered.
    EXPECT_TRUE(r.rejected.empty());
    EXPECT_EQ(img(board, 0).src, "a.png");
    EXPECT_EQ(logs->count("Failed to upload image a.png"), 1u);
    // The error code may be logged because it helps to explain the failure; the message text
    // beside it, which holds the signature, may not.
    EXPECT_GE(logs->count("AccessDenied"), 1u);
    EXPECT_EQ(logs->count("SECRET123"), 0u);
}

// A picture of another of the owner's boards is copied into a board only when this device put it
// there: an element whose cloud row already names that source (as an editor's save leaves it) keeps
// its value and is never copied; the same source pasted here as a new element is. Without a
// complete listing of the board's rows nothing is copied.
TEST(ImagePushHttp, AnotherBoardsPictureIsCopiedOnlyWhenPutOnTheBoardHere) {
    Push p;
    const std::string source = p.other + "private.png";
    p.a.tenant.put_object(source, png_bytes(4, 4), "image/png");
    // Puts the foreign source into both image fields of the cloud row for "planted", so the push
    // can see that the value was in the cloud before this device sent anything.
    p.a.tenant.sql(
        "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
        "z_index, data) values ('b1', 'planted', $1, 'image', 0, 0, 100, 100, 0, 0, "
        "jsonb_build_object('src', $2::text, 'thumbnailSrc', $2::text))",
        Json::array({p.a.user.id, source}));
    // Both elements name the same source, and only "planted" has a cloud row. The element's own
    // row must therefore decide, not the source path.
    auto board_now = [&] {
        auto b = board_of({image("planted", source, source), image("pasted", source)});
        b.board.cloud_id = "b1";
        return b;
    };
    auto logs = capture_logs();
    struct Case {
        const char* name;
        Json fault; // on the listing of the board's rows
        std::size_t adopts;
        bool pasted_copied;
    };
    const std::vector<Case> cases = {
        {"rows listed", nullptr, 1, true},
        {"listing refused",
         {{"type", "reply"}, {"status", 500}, {"body", R"({"message":"down"})"}},
         0,
         false},
    };
    for (const auto& c : cases) {
        p.a.tenant.clear_requests();
        // A null fault stands for the normal case, in which the listing is answered from the
        // database.
        if (!c.fault.is_null())
            p.a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 5}}, c.fault);
        // Built anew for each case, because a copied picture rewrites the field of "pasted".
        auto board = board_now();
        auto r = p.run(board);
        EXPECT_EQ(p.calls("adopt"), c.adopts) << c.name;
        EXPECT_EQ(img(board, 0).src, source) << c.name;
        EXPECT_EQ(*img(board, 0).thumbnail_src, source) << c.name;
        EXPECT_EQ(is_own_cloud_path(img(board, 1).src, "b1"), c.pasted_copied) << c.name;
        EXPECT_EQ(r.uploaded, c.pasted_copied ? 1u : 0u) << c.name;
        // Leaving a picture uncopied is not a failure, even when the listing was refused.
        EXPECT_EQ(r.failed, 0u) << c.name;
        // Every call to the upload function must be about the source itself; a call for another
        // path would mean that something else was sent.
        for (const auto& e : logged(p.a.tenant, "/functions/v1/upload-to-wasabi"))
            EXPECT_EQ(Json::parse(e.at("body").get<std::string>()).at("path"), source) << c.name;
        // Removes what is left of the listing fault, so it cannot reach a case added after this
        // one.
        p.a.tenant.clear_faults();
    }
    // Counted over both cases: the message belongs to the refused listing only and comes once, not
    // once per element or field.
    EXPECT_EQ(logs->count("Not copying other boards' pictures into board b1 in this sync"), 1u);
}
