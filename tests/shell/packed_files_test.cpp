/*
 * Checks the UI files packed into the program against the build folder they came from, and how
 * they are looked up and served. find_packed_file matches a key exactly, while serve_packed
 * answers an unknown path with the entry page.
 */
#include "config/packed_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tobrel::config {
namespace {

const std::filesystem::path PACKED_DIST = std::filesystem::path(TOBREL_UI_DIST);

TEST(PackedFiles, EveryEntryUnpacksToItsBuiltFile) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(PACKED_DIST))
        if (e.is_regular_file())
            ++files;
    // Equal counts here and equal bytes below leave no built file out and no stale entry in.
    ASSERT_EQ(packed_files().size(), files);
    for (const auto& f : packed_files()) {
        SCOPED_TRACE(std::string(f.key));
        // Compares addresses, so a second entry with the same key would fail here.
        EXPECT_EQ(find_packed_file(f.key), &f);
        // The key's leading slash is dropped, because joining an absolute path would replace the
        // folder.
        EXPECT_EQ(unpack(f), testing::read_file(PACKED_DIST / std::string(f.key.substr(1))));
    }
}

TEST(PackedFiles, LookupFallsBackToTheEntryPage) {
    const std::string index = testing::read_file(PACKED_DIST / "index.html");
    for (const char* path : {"/", "/boards/123", "/favicon.svg", "/index", "/index.html?x=1", "/assets/"}) {
        auto s = serve_packed(path);
        EXPECT_EQ(s.key, "/index.html") << path;
        EXPECT_EQ(s.mime_type, "text/html");
        EXPECT_TRUE(s.is_html);
        EXPECT_EQ(s.bytes, index);
    }
    // The plain lookup minds case and has no fallback.
    EXPECT_EQ(find_packed_file("/INDEX.HTML"), nullptr);
    EXPECT_EQ(find_packed_file(""), nullptr);
}

TEST(PackedFiles, ScriptsAreServedDecompressedAsJavaScript) {
    bool seen = false;
    for (const auto& f : packed_files()) {
        if (!f.key.ends_with(".js"))
            continue;
        seen = true;
        auto s = serve_packed(f.key);
        EXPECT_EQ(s.mime_type, "text/javascript");
        EXPECT_FALSE(s.is_html);
        EXPECT_EQ(s.bytes.size(), f.size);
    }
    // Fails when no script was packed, since the loop would then have checked nothing.
    EXPECT_TRUE(seen);
}

TEST(PackedFiles, MediaTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.wasm", "application/wasm"}, {"/a.woff2", "font/woff2"},      {"/a.css", "text/css"},
        {"/a.svg", "image/svg+xml"},     {"/a.json", "application/json"}, {"/a", "application/octet-stream"},
    };
    for (auto [key, mime] : cases)
        EXPECT_EQ(mime_type_for(key), mime) << key;
}

} // namespace
} // namespace tobrel::config
