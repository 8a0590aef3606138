// The read of a local image for upload, on real files in a temporary folder.
#include "cloud/upload/read_image.h"
#include "cloud_upload/png.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tobrel::cloud;
using namespace tobrel::testing;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// caller reads them. Binary mode keeps them unchanged.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

TEST(ReadImageForUpload, Cases) {
    TempDir tmp;
    const std::string png = png_bytes(64, 32);
    struct Case {
        std::string name;
        std::string content; // "<dir>" makes a folder
        std::optional<ImageReadErrorKind> kind;
        std::string message; // prefix of the failure, or the MIME type of a success
    };
    // The MIME type follows the file name, not the bytes: PNG data named picture.jpg is reported
    // as image/jpeg. A leading dot alone, as in ".png", gives no extension, while "dot." has an
    // empty one and so gets the other message. big.png is one byte over the limit and is not an
    // image either, so its error shows that size is checked before decoding.
    const Case cases[] = {
        {"photo.PNG", png, std::nullopt, "image/png"},
        {"picture.jpg", png, std::nullopt, "image/jpeg"},
        {".png", png, ImageReadErrorKind::UnsupportedType, "File has no extension"},
        {"noext", png, ImageReadErrorKind::UnsupportedType, "File has no extension"},
        {"dot.", png, ImageReadErrorKind::UnsupportedType, "Unsupported image format: "},
        {"a.svg", "<svg/>", ImageReadErrorKind::UnsupportedType, "Unsupported image format: svg"},
        {"empty.png", "", ImageReadErrorKind::Empty, "Image file is empty"},
        {"text.png", "hello", ImageReadErrorKind::Undecodable, "Failed to decode image dimensions: "},
        {"dir.png", "<dir>", ImageReadErrorKind::Missing, "Path is not a regular file: "},
        {"missing.png", "<none>", ImageReadErrorKind::Missing, "Image file not found: "},
        {"big.png", std::string(MAX_UPLOAD_IMAGE_BYTES + 1, 'x'), ImageReadErrorKind::FileTooLarge,
         "Image file exceeds maximum size of 50 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = tmp / c.name;
        if (c.content == "<dir>")
            std::filesystem::create_directory(p);
        else if (c.content != "<none>")
            write(p, c.content);
        auto r = read_image_for_upload(p);
        // Successes are checked in full and skip the rest of the loop body, which reads r.error()
        // and *c.kind.
        if (!c.kind) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r->mime_type, c.message);
            EXPECT_EQ(r->width, 64u);
            EXPECT_EQ(r->height, 32u);
            EXPECT_EQ(r->bytes, c.content);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, *c.kind);
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the variable tail, such as a path or decoder message, unchecked.
        EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    }
    // A link to an image is read through the link.
    std::filesystem::create_symlink(tmp / "photo.PNG", tmp / "link.png");
    // The link's target, photo.PNG, was written by the loop above, so this has to run after it.
    EXPECT_TRUE(read_image_for_upload(tmp / "link.png").ok());
    // Exactly the limit passes the size check (and then fails to decode, as its bytes are no image).
    write(tmp / "limit.png", std::string(MAX_UPLOAD_IMAGE_BYTES, 'x'));
    // The error kind tells the two checks apart: FileTooLarge here would mean that the limit
    // itself is refused.
    EXPECT_EQ(read_image_for_upload(tmp / "limit.png").error().kind, ImageReadErrorKind::Undecodable);
}

// Extensions are passed without their dot and match in any letter case. An unknown or empty one
// gives nullopt rather than a fallback type, in line with the svg and "dot." refusals above.
TEST(ReadImageForUpload, MimeTable) {
    EXPECT_EQ(mime_type_for_extension("JPeG"), "image/jpeg");
    EXPECT_EQ(mime_type_for_extension("TIFF"), "image/tiff");
    EXPECT_EQ(mime_type_for_extension("tif"), "image/tiff");
    EXPECT_EQ(mime_type_for_extension("bmp"), "image/bmp");
    EXPECT_EQ(mime_type_for_extension("svg"), std::nullopt);
    EXPECT_EQ(mime_type_for_extension(""), std::nullopt);
}
