/*
 * Checks that a relative path with folders counts as a cloud storage path, while bare names,
 * absolute paths, URLs, backslashes and empty text do not.
 */
#include "security/image_names.h"

#include <gtest/gtest.h>

using tobrel::security::is_cloud_storage_path;

namespace {

TEST(CloudStoragePath, Table) {
    EXPECT_TRUE(is_cloud_storage_path("user/board/a.webp"));
    for (const char* no : {"a.webp", "/abs/a.png", "C:/x/a.png", "file:///a/b.png", "https://h/a.png",
                           "u\\b/a.png", "", "data:image/png;base64,xx"})
        EXPECT_FALSE(is_cloud_storage_path(no)) << no;
}

} // namespace
