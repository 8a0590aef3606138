/*
 * Checks the rules for image names and ids, and where the images directory lies. The name tests
 * are tables of plain strings that compare exact error texts, so they also fix which rule answers
 * first when a name breaks several. The directory tests work on a real temporary tree, because
 * confinement depends on resolving symbolic links. The last one changes the global data directory
 * and user and puts both back at its end.
 */
#include "images/names.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tobrel::images {
namespace {

// Turns success into an empty string, so one table can hold accepted and refused names alike.
std::string error_of(const Result<void>& r) {
    return r.ok() ? "" : r.error();
}

TEST(ImageNames, ValidateImagePathRulesInOrder) {
    // The rows follow the order of the rules. "a..png" is also malformed, yet the separator rule
    // answers first. The null byte case passes its length, 7, because a plain literal would end at
    // the null and become "a".
    const std::pair<std::string, std::string> cases[] = {
        {"", "Image path cannot be empty"},
        {"a/b.png", "Invalid image path: path separators not allowed"},
        {"a\\b.png", "Invalid image path: path separators not allowed"},
        {"a..png", "Invalid image path: path separators not allowed"},
        {std::string("a\0b.png", 7), "Invalid image path: null bytes not allowed"},
        {"a.PNG", "Invalid image path format"},
        {"a.tiff", "Invalid image path format"},
        {"a.b.png", "Invalid image path format"},
        {"a b.png", "Invalid image path format"},
        {"a.png\n", "Invalid image path format"},
        {".png", "Invalid image path format"},
        {"__-.png", "Image path must contain at least one alphanumeric character"},
        {"abc_thumb.webp", ""},
        {"-a.jpeg", ""},
        {"x.gif", ""},
        {"x.bmp", ""},
        {"x.svg", ""},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(error_of(validate_image_path(name)), want) << name;
}

TEST(ImageNames, WebpTwin) {
    // The twin keeps the stem and swaps the extension. A name that is WebP already, or that breaks
    // the name rules, has none.
    for (const char* ext : {"png", "jpg", "jpeg", "gif", "bmp", "svg"})
        EXPECT_EQ(webp_twin_name(std::string("id-1.") + ext), "id-1.webp") << ext;
    EXPECT_EQ(webp_twin_name("id.webp"), std::nullopt);
    EXPECT_EQ(webp_twin_name("id.PNG"), std::nullopt);
    EXPECT_EQ(webp_twin_name("../id.png"), std::nullopt);
}

TEST(ImageNames, CloudStoragePath) {
    // A cloud path is relative and has at least one forward slash. Rooted paths, drive letters,
    // URLs, data URIs and backslashes are refused although most of them contain a slash too.
    EXPECT_TRUE(is_cloud_storage_path("user-1/board-2/img.png"));
    EXPECT_TRUE(is_cloud_storage_path("a/b"));
    for (const char* s : {"img.png", "/home/u/img.png", "C:/img.png", "file:///tmp/a.png",
                          "https://x.y/a.png", "data:image/png;base64,AAAA", "a\\b/c.png", ""})
        EXPECT_FALSE(is_cloud_storage_path(s)) << s;
}

TEST(ImageNames, ImageIdRules) {
    EXPECT_EQ(error_of(validate_image_id("")), "image ID cannot be empty");
    // 100 characters is the last accepted length. Unlike a file name, an id may not contain a dot.
    EXPECT_EQ(error_of(validate_image_id(std::string(100, 'a'))), "");
    EXPECT_EQ(error_of(validate_image_id(std::string(101, 'a'))),
              "image ID exceeds maximum length of 100 characters");
    EXPECT_EQ(error_of(validate_image_id(std::string("a\0", 2))), "Invalid image ID: null bytes not allowed");
    EXPECT_EQ(error_of(validate_image_id("a.b")), "Invalid image ID format");
    EXPECT_EQ(error_of(validate_image_id("_-")), "image ID must contain at least one alphanumeric character");
}

TEST(ImageNames, ImagesDirIsCreatedAndConfinementHolds) {
    tobrel::testing::TempDir tmp;
    auto dir = images_dir_in(tmp / "local");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    // The file need not exist: the directory is resolved and the name appended to it.
    auto inside = confine_path(*dir, *dir / "a.png");
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(*inside, std::filesystem::canonical(*dir) / "a.png");
    EXPECT_EQ(confine_path(*dir, *dir / ".." / "x.png").error(),
              "Path traversal detected: path escapes allowed directory");
    // By its text the link lies inside the directory; only following it shows that it leads out to
    // the parent tree.
    std::filesystem::create_directory_symlink(tmp.path(), *dir / "out");
    EXPECT_EQ(confine_path(*dir, *dir / "out").error(),
              "Path traversal detected: path escapes allowed directory");
    // A base directory that doesn't exist can't be resolved, which is a different error from an
    // escape.
    EXPECT_EQ(confine_path(tmp / "missing", tmp / "missing" / "a.png").error(), "Invalid path configuration");

    // A regular file stands where the parent directory should be, so creating images below it
    // fails. Only the start of the message is compared, since the rest depends on the system.
    tobrel::testing::write_file(tmp / "file", "x");
    EXPECT_EQ(images_dir_in(tmp / "file").error().rfind("Failed to create images directory: ", 0), 0u);
}

TEST(ImageNames, ImagesDirFollowsTheCurrentUser) {
    tobrel::testing::TempDir tmp;
    storage::set_app_data_dir(tmp.path());
    ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
    auto local = images_dir();
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(*local, tmp.path() / "local" / "images");
    EXPECT_TRUE(std::filesystem::is_directory(*local));
    ASSERT_TRUE(storage::set_current_user("user-7").ok());
    // The user is looked up at each call, so the same function now answers with another directory.
    EXPECT_EQ(images_dir().value(), tmp.path() / "users" / "user-7" / "images");
    ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
    storage::set_app_data_dir({});
}

} // namespace
} // namespace tobrel::images
