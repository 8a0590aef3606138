// The export commands by name: the path check, the pick through the save dialog, the header and
// body checks of the save, and the one save each pick allows.
#include "fixture.h"

#include <sys/stat.h>

#include <thread>

namespace fs = std::filesystem;
namespace app = tobrel::app;
namespace ex = tobrel::export_files;
using tobrel::testing::base64;
using tobrel::testing::ExportTest;
using tobrel::testing::ok_body;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// Three different refusals share this text: a path never picked, a path whose one save is used up,
// and a path spelled in a way that does not match. A test that expects it must arrange which of
// the three it means.
const std::string NOT_ISSUED = "Export path was not issued by the save dialog; re-open the export dialog";

TEST(ValidateExportPath, Table) {
    // Left empty on purpose: the loop takes an empty expected error to mean that the path must be
    // accepted.
    const std::string ok;
    // The order of the checks shows in the rows. A blank string, the ideographic space included,
    // counts as empty, yet " /tmp/a.png" is not trimmed and so fails as not absolute. The UNC row
    // gets its own message although it is not absolute either. A name such as ".png" has no
    // extension, while "..png" has one. The row with the null byte passes its length of 9, since
    // the literal would otherwise end at "/a/b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/a.png", ok},
        {"/a/B.PDF", ok},
        {"/a/b.JPEG", ok},
        {"/a/b.jpg", ok},
        {"/a/b.png/", ok},
        {"/a/b.png/.", ok},
        {"/a//b.pdf", ok},
        {"/a/..png", ok},
        {"/a/x.tar.pdf", ok},
        {"/a/tobrel-data-export-2025-03-09.json", ok},
        {"", "Export path cannot be empty"},
        {"   ", "Export path cannot be empty"},
        {"\t\n\u3000", "Export path cannot be empty"},
        {std::string("/a/b\0.png", 9), "Invalid export path: null bytes not allowed"},
        {"\\\\srv\\a.png", "Invalid export path: UNC paths not allowed"},
        {" /tmp/a.png", "Invalid export path: must be absolute"},
        {"tmp/a.png", "Invalid export path: must be absolute"},
        {"/", "Invalid export path: missing file extension"},
        {"/a/report", "Invalid export path: missing file extension"},
        {"/a/.png", "Invalid export path: missing file extension"},
        {"/a/b.png/..", "Invalid export path: missing file extension"},
        {"/a/b.webp", "Invalid export path: .webp is not an export format"},
        {"/a/b.BMP", "Invalid export path: .bmp is not an export format"},
        {"/a/b.", "Invalid export path: . is not an export format"},
    };
    for (const auto& [path, want] : cases) {
        auto r = ex::validate_export_path(path);
        if (want.empty()) {
            ASSERT_TRUE(r) << path << ": " << r.error();
            // An accepted path comes back byte for byte: "/a//b.pdf" keeps its double slash and
            // "/a/b.png/" its trailing one.
            EXPECT_EQ(r->native(), path);
        } else {
            ASSERT_FALSE(r) << path;
            EXPECT_EQ(r.error(), want) << path;
        }
    }
}

TEST_F(ExportTest, PickShowsOneFilterAndRecordsTheChosenPath) {
    const std::string chosen = (tmp / "report.PDF").string(); // the extension need not match the request
    dialog->will_choose(chosen);
    // The reply is compared as raw JSON text, which works while the temporary path holds nothing
    // that JSON has to escape.
    EXPECT_EQ(ok_body(*d, "pick_export_path", R"({"defaultName":"","extension":"PNG"})"),
              "\"" + chosen + "\"");
    ASSERT_EQ(dialog->shown.size(), 1u);
    // The requested "PNG" becomes the label in capitals and the pattern in lower case.
    EXPECT_EQ(dialog->shown[0].first, (std::vector<ex::DialogFilter>{{"PNG", {"png"}}}));
    EXPECT_EQ(dialog->shown[0].second, "");
    EXPECT_EQ(issued().size(), 1u);

    EXPECT_EQ(pick((tmp / "b.jpeg").string(), "JPEG"), "\"" + (tmp / "b.jpeg").string() + "\"");
    EXPECT_EQ(dialog->shown[1].first, (std::vector<ex::DialogFilter>{{"JPEG", {"jpeg"}}}));
    // Only the filter's pattern is lowered. The suggested name reaches the dialog as the page sent
    // it, with its capitals.
    EXPECT_EQ(dialog->shown[1].second, "board.JPEG");

    const std::string data = (tmp / "tobrel-data-export-2025-03-09.json").string();
    dialog->will_choose(data);
    EXPECT_EQ(ok_body(*d, "pick_export_path",
                      R"({"defaultName":"tobrel-data-export-2025-03-09","extension":"json"})"),
              "\"" + data + "\"");
    EXPECT_EQ(dialog->shown[2].first, (std::vector<ex::DialogFilter>{{"JSON", {"json"}}}));
}

// The first three cases fail on the requested extension, before a dialog opens. The others get
// past that, and what the dialog answers is refused.
TEST_F(ExportTest, PickRefusals) {
    struct Case {
        std::string extension;
        // Three layers: the outer optional says whether an answer is queued, the Result whether
        // the dialog itself failed, and the inner optional whether the user chose a path or
        // cancelled.
        std::optional<tobrel::Result<std::optional<std::string>>> answer; // none: no dialog may open
        std::string want;
    };
    using Answer = tobrel::Result<std::optional<std::string>>;
    const std::vector<Case> cases = {
        {"BMP", std::nullopt, "Unsupported export extension: bmp"},
        {"webp", std::nullopt, "Unsupported export extension: webp"},
        {"", std::nullopt, "Unsupported export extension: "},
        {"png", Answer(tobrel::fail("not a local file")),
         "Could not resolve the chosen path: not a local file"},
        {"png", Answer(std::optional<std::string>("/tmp/\xff.png")), "Chosen path is not valid UTF-8"},
        {"png", Answer(std::optional<std::string>("/tmp/report")),
         "Invalid export path: missing file extension"},
        {"pdf", Answer(std::optional<std::string>("/tmp/a.svg")),
         "Invalid export path: .svg is not an export format"},
    };
    for (const auto& c : cases) {
        // The count before the call lets each case check its own step, since the dialog's record
        // grows over the whole loop.
        const std::size_t shown = dialog->shown.size();
        // An answer queued for a case that opens no dialog would stay in the queue and be handed
        // to the next case.
        if (c.answer)
            dialog->answers.push_back(*c.answer);
        EXPECT_EQ(tobrel::testing::error_text(*d, "pick_export_path",
                                              R"({"defaultName":"x","extension":")" + c.extension + "\"}"),
                  c.want);
        EXPECT_EQ(dialog->shown.size(), shown + (c.answer ? 1 : 0)) << c.want;
    }
    EXPECT_EQ(issued().size(), 0u);
}

TEST_F(ExportTest, CancelAnswersNullAndIssuesNothing) {
    // An empty inner optional is how the dialog reports a cancel, which is a success with no path
    // and not an error.
    dialog->answers.emplace_back(std::optional<std::string>{});
    EXPECT_EQ(ok_body(*d, "pick_export_path", R"({"defaultName":"a.png","extension":"png"})"), "null");
    EXPECT_EQ(issued().size(), 0u);
    const app::Reply r = save((tmp / "a.png").string(), "bytes");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(text(r), NOT_ISSUED);
    EXPECT_FALSE(fs::exists(tmp / "a.png"));
}

TEST_F(ExportTest, OnePickAllowsOneSave) {
    const std::string path = (tmp / "out.png").string();
    pick(path);
    pick(path); // the set holds each path once
    // The explicit length of 9 carries the null byte into the body. A save that treated the body
    // as a C string would stop after four bytes.
    EXPECT_EQ(save(path, std::string("\x89PNG\0body", 9)).body, "null");
    EXPECT_EQ(read_file(path), std::string("\x89PNG\0body", 9));
    // Two picks came before, so a store that counted picks instead of holding a set would let this
    // second save through.
    const app::Reply again = save(path, "second");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(text(again), NOT_ISSUED);
    EXPECT_EQ(read_file(path), std::string("\x89PNG\0body", 9));
}

TEST_F(ExportTest, HeaderChecksLeaveTheAuthorisation) {
    const std::string path = (tmp / "h.png").string();
    pick(path);
    const std::string good = base64(path);
    // The checks run in this order: header present, base64, UTF-8, then the path check. Bytes
    // outside printable ASCII make the header count as missing, not as bad base64. In "QR==" the R
    // is 17, binary 010001, so its four low bits are not zero and the strict decoder refuses it.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "Missing x-export-path header"},
        {good + "\xc3\xa9", "Missing x-export-path header"},
        {"\x7f" + good, "Missing x-export-path header"},
        {"L2EucG5n" + std::string("QQ"), "x-export-path is not valid base64"},   // "/a.png" + "A" unpadded
        {"L2EucG5n" + std::string("QR=="), "x-export-path is not valid base64"}, // spare low bits set
        {" " + good, "x-export-path is not valid base64"},
        {good.substr(0, 4) + "\t" + good.substr(4), "x-export-path is not valid base64"},
        {"L2Eu*G5n", "x-export-path is not valid base64"},
        {base64("/tmp/\xff\xfe.png"), "Export path is not UTF-8"},
        {base64("relative.png"), "Invalid export path: must be absolute"},
        {base64((tmp / "h.webp").string()), "Invalid export path: .webp is not an export format"},
    };
    for (const auto& [header, want] : cases) {
        const app::Reply r = save_raw(header, "x");
        EXPECT_FALSE(r.ok) << want;
        EXPECT_EQ(text(r), want) << (header ? *header : "(none)");
    }
    EXPECT_EQ(issued().size(), 1u);
    // The same authorisation still works after every refused header, so a refusal at this stage
    // must come before the path is taken out of the set.
    EXPECT_EQ(save_raw(good, "fine").body, "null");
    EXPECT_EQ(read_file(path), "fine");
}

TEST_F(ExportTest, AJsonBodySpendsTheAuthorisation) {
    const std::string path = (tmp / "j.pdf").string();
    pick(path, "pdf");
    // Built by hand because save_raw always sends false as the third field, which is what makes a
    // body raw.
    app::Request r{"save_export_file", R"({"data":"x"})", true, {{"x-export-path", base64(path)}}};
    app::Reply out;
    d->dispatch(std::move(r), [&](app::Reply reply) { out = std::move(reply); });
    EXPECT_EQ(text(out), "save_export_file expects a raw body");
    // Unlike a bad header, a body of the wrong kind uses up the pick although nothing was written.
    EXPECT_EQ(text(save(path, "raw")), NOT_ISSUED);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ExportTest, SpellingsMatchComponentByComponent) {
    fs::create_directories(tmp / "e");
    const std::string dir = (tmp / "e").string();
    struct Case {
        std::string issued, saved;
        bool matches;
    };
    // Doubled slashes, "." and a trailing slash do not count when spellings are compared. ".." is
    // not resolved, so "/../e/e.png" is refused although it names the same file, and case matters.
    const std::vector<Case> cases = {
        {dir + "/a.png", dir + "//a.png", true},      {dir + "/b.png", dir + "/./b.png", true},
        {dir + "/c.png", dir + "/c.png/", true},      {dir + "//d.png", dir + "/d.png", true},
        {dir + "/e.png", dir + "/../e/e.png", false}, {dir + "/f.png", dir + "/F.png", false},
    };
    for (const auto& c : cases) {
        // A case that does not match leaves its pick unspent, so every row uses a file name of its
        // own.
        pick(c.issued);
        const app::Reply r = save(c.saved, "body of " + c.saved);
        EXPECT_EQ(r.ok, c.matches) << c.saved << ": " << r.body;
        if (!c.matches) {
            EXPECT_EQ(text(r), NOT_ISSUED);
        } else {
            EXPECT_EQ(read_file(c.issued), "body of " + c.saved); // the file the dialog issued
        }
    }
}

TEST_F(ExportTest, NonAsciiNameTravelsAsUtf8) {
    const std::string path = (tmp / "Überblick – Moodboard.png").string();
    pick(path);
    // The header carries the base64 of the UTF-8 bytes. The same name sent as plain text would be
    // treated as a missing header.
    EXPECT_EQ(save(path, "u").body, "null");
    EXPECT_EQ(read_file(path), "u");
}

TEST_F(ExportTest, TwoRacingSavesWriteOnce) {
    // One round may happen to run the saves one after the other, so the race is repeated, each
    // time with a fresh path and a fresh pick.
    for (int round = 0; round < 20; ++round) {
        const std::string path = (tmp / ("race-" + std::to_string(round) + ".png")).string();
        pick(path);
        app::Reply a, b;
        std::thread first([&] { a = save(path, "first"); });
        std::thread second([&] { b = save(path, "second"); });
        first.join();
        second.join();
        // Exactly one save may win. That holds only if looking up the path and removing it are one
        // step; otherwise both threads could find it.
        ASSERT_NE(a.ok, b.ok) << a.body << " / " << b.body;
        EXPECT_EQ(text(a.ok ? b : a), NOT_ISSUED);
        EXPECT_EQ(read_file(path), a.ok ? "first" : "second");
    }
}

TEST_F(ExportTest, AMissingFolderFailsAndSpends) {
    const std::string path = (tmp / "nowhere" / "x.png").string();
    // The pick succeeds although the folder does not exist, so the missing folder first shows when
    // the file is written.
    pick(path);
    const app::Reply r = save(path, "x");
    EXPECT_EQ(text(r).rfind("Failed to write export: ", 0), 0u) << r.body;
    // On Linux error 2 is ENOENT, no such file or directory.
    EXPECT_NE(text(r).find("os error 2"), std::string::npos) << r.body;
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_EQ(text(save(path, "x")), NOT_ISSUED);
}

TEST_F(ExportTest, ALinkAtThePathIsReplacedAndItsTargetKept) {
    write_file(tmp / "target.png", "keep me");
    fs::create_symlink(tmp / "target.png", tmp / "link.png");
    const std::string path = (tmp / "link.png").string();
    pick(path);
    // Opening the path for writing would follow the link and overwrite target.png. The save has to
    // put a new file in the link's place.
    EXPECT_EQ(save(path, "export").body, "null");
    EXPECT_FALSE(fs::is_symlink(tmp / "link.png"));
    EXPECT_EQ(read_file(tmp / "link.png"), "export");
    EXPECT_EQ(read_file(tmp / "target.png"), "keep me");
}

TEST_F(ExportTest, NewFilesGetTheUmaskedMode) {
    // The umask belongs to the whole process, so the old value is put back right after the save.
    const mode_t old = ::umask(027);
    const std::string path = (tmp / "mode.png").string();
    pick(path);
    EXPECT_EQ(save(path, "m").body, "null");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640. A file left with the 0600 usual for private
    // temporaries would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ExportTest, A200MegabyteBody) {
    std::string body(200u * 1000 * 1000, '\0');
    // Each block of 4096 bytes starts with its own number modulo 256, so a block that is lost or
    // moved changes the digest.
    for (std::size_t i = 0; i < body.size(); i += 4096)
        body[i] = char(i / 4096);
    // Taken before the save because the body is moved into it. Keeping a digest also avoids
    // holding a second copy of 200 MB.
    const std::size_t digest = std::hash<std::string>{}(body);
    const std::string path = (tmp / "big.pdf").string();
    pick(path, "pdf");
    EXPECT_EQ(save(path, std::move(body)).body, "null");
    EXPECT_EQ(fs::file_size(path), 200u * 1000 * 1000);
    EXPECT_EQ(std::hash<std::string>{}(read_file(path)), digest);
}

} // namespace
