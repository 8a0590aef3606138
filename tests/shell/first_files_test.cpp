#include "shell/first_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace tobrel::shell {
namespace {

const std::filesystem::path DIST = std::filesystem::path(TOBREL_UI_DIST);

TEST(EntryPageFiles, AreThePageThenWhatItsTagsNameInOrder) {
    const auto files = config::entry_page_files();
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[0]->key, "/index.html");
    const std::string page = testing::read_file(DIST / "index.html");
    std::size_t last = 0;
    for (std::size_t i = 1; i < files.size(); ++i) {
        SCOPED_TRACE(std::string(files[i]->key));
        const std::string quoted = std::string("\".").append(files[i]->key).append("\"");
        const std::size_t at = page.find(quoted);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last);
        last = at;
    }
    // The module script the page runs first is among them.
    bool has_script = false;
    for (const auto* f : files)
        has_script |= f->key.ends_with(".js");
    EXPECT_TRUE(has_script);
}

TEST(FirstFiles, EachIsTheServedFileOnceThenUnpackedAsBefore) {
    const auto files = config::entry_page_files();
    FirstFiles ahead;
    ahead.start(files);
    // Asked for out of the worker's order: the answer waits for the file, whatever came first.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const config::PackedFile* f = *it;
        SCOPED_TRACE(std::string(f->key));
        auto got = ahead.take(f);
        ASSERT_TRUE(got.has_value());
        const config::ServedFile want = config::serve_packed(f->key);
        EXPECT_EQ(got->key, want.key);
        EXPECT_EQ(got->mime_type, want.mime_type);
        EXPECT_EQ(got->is_html, want.is_html);
        EXPECT_EQ(got->bytes, want.bytes);
        EXPECT_FALSE(ahead.take(f).has_value());
    }
    // Files the page does not name first, and a lookup that found nothing, are not held.
    for (const auto& f : config::packed_files()) {
        if (std::find(files.begin(), files.end(), &f) != files.end())
            continue;
        EXPECT_FALSE(ahead.take(&f).has_value()) << f.key;
    }
    EXPECT_FALSE(ahead.take(nullptr).has_value());
    FirstFiles never_started;
    EXPECT_FALSE(never_started.take(files[0]).has_value());
}

} // namespace
} // namespace tobrel::shell
