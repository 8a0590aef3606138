/*
 * Checks the ID, user ID, file name and path rules by tables of inputs and exact error texts. The
 * name tables share message(), which folds acceptance and refusal into one comparable value. The
 * path test first builds a real directory tree with symlinks, because its rows depend on what
 * exists on disk and where the links lead.
 */
#include "security/validate.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using tobrel::security::confine_path;
using tobrel::security::validate_file_name;
using tobrel::security::validate_id;
using tobrel::security::validate_user_id;

namespace {

// Acceptance becomes nullopt, so one comparison covers both whether the input passed and which
// text a refusal gave.
std::optional<std::string> message(const tobrel::Result<void>& r) {
    if (r)
        return std::nullopt;
    return r.error();
}

TEST(ValidateId, Table) {
    struct Case {
        std::string id;
        const char* kind;
        std::optional<std::string> expected;
    };
    // The 100 and 101 character rows fix the limit from both sides. The row with a null byte also
    // holds a slash, so it shows that the null check answers before the format check; its explicit
    // length 4 keeps the string from ending at the null.
    const std::vector<Case> cases = {
        {"", "board", "board ID cannot be empty"},
        {std::string(100, 'a'), "board", std::nullopt},
        {std::string(101, 'a'), "board", "board ID exceeds maximum length of 100 characters"},
        {"a b", "board", "Invalid board ID format"},
        {"\xc3\xa9", "board", "Invalid board ID format"},
        {"abc\n", "board", "Invalid board ID format"},
        {std::string("a\0b/", 4), "board", "Invalid board ID: null bytes not allowed"},
        {"-_-", "board", "board ID must contain at least one alphanumeric character"},
        {"-_1", "board", std::nullopt},
        {"", "parent_board", "parent_board ID cannot be empty"},
        {"a/b", "sibling board", "Invalid sibling board ID format"},
        {"3f2c-AB_9", "target", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message(validate_id(c.id, c.kind)), c.expected) << c.id;

    const std::vector<std::pair<std::string, std::optional<std::string>>> users = {
        {"", "User ID cannot be empty"},
        {std::string(101, 'u'), "User ID exceeds maximum length of 100 characters"},
        {std::string("u\0", 2), "User ID cannot contain null bytes"},
        {"u/1", "User ID contains invalid characters"},
        {"__", "User ID must contain at least one alphanumeric character"},
        {"user-1", std::nullopt},
    };
    for (const auto& [id, expected] : users)
        EXPECT_EQ(message(validate_user_id(id)), expected) << id;
}

TEST(ValidateFileName, Table) {
    const std::string pattern =
        "Invalid filename format: only alphanumeric characters, dots, hyphens, and underscores are allowed";
    // Dots alone fail for want of a letter or digit, not as path parts, which is why "a..b" passes
    // while ".." does not.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", "Filename cannot be empty"},
        {std::string(255, 'f'), std::nullopt},
        {std::string(256, 'f'), "Filename exceeds maximum length of 255 characters"},
        {std::string("a\0b", 3), "Invalid filename: null bytes not allowed"},
        {"a/b.json", pattern},
        {"a b", pattern},
        {".", "Filename must contain at least one alphanumeric character"},
        {"..", "Filename must contain at least one alphanumeric character"},
        {"board-1.json.backup", std::nullopt},
        {"a..b", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(message(validate_file_name(name)), expected) << name;
}

TEST(ConfinePath, Table) {
    tobrel::testing::TempDir tmp;
    const fs::path base = tmp / "base";
    fs::create_directories(base / "sub");
    // base2 begins with the same characters as base, so comparing the paths as plain strings would
    // let it through.
    fs::create_directories(tmp / "base2");
    tobrel::testing::write_file(base / "sub" / "f.json", "{}");
    tobrel::testing::write_file(tmp / "base2" / "f", "x");
    tobrel::testing::write_file(tmp / "outside.json", "x");
    // The link leads to the parent of base, so base/link/outside.json looks inside but resolves to
    // tmp/outside.json.
    fs::create_symlink(tmp.path(), base / "link");
    fs::create_symlink(tmp / "outside.json", base / "file-link");

    const std::string escape = "Path traversal detected: path escapes allowed directory";
    struct Case {
        fs::path base, target;
        std::optional<fs::path> ok;
        std::string error;
    };
    // A missing last component is accepted when its parent exists, as for a file about to be
    // created, but a missing parent is refused. The "gone/.." row would shrink to base if dots
    // were removed by text alone; it must fail because gone does not exist.
    const std::vector<Case> cases = {
        {base, base / "sub" / "f.json", base / "sub" / "f.json", ""},
        {base, base / "missing.json", base / "missing.json", ""},
        {base, base / "sub" / ".." / "sub" / "new.json", base / "sub" / "new.json", ""},
        {base, base, base, ""},
        {base, base / ".." / "x.json", std::nullopt, escape},
        {base, base / "link" / "outside.json", std::nullopt, escape},
        {base, base / "link" / "new.json", std::nullopt, escape},
        {base, base / "file-link", std::nullopt, escape},
        {base, tmp / "base2" / "f", std::nullopt, escape},
        {base, tmp / "base2" / "new", std::nullopt, escape},
        {tmp / "nope", tmp / "nope" / "f", std::nullopt, "Invalid path configuration"},
        {base, base / "missing-dir" / "f.json", std::nullopt, "Invalid path"},
        {base, base / "gone" / "..", std::nullopt, "Invalid path"},
    };
    for (const auto& c : cases) {
        auto r = confine_path(c.base, c.target);
        if (c.ok) {
            // The checks on r.ok() are fatal, since the lines after them read a value or an error
            // that exists only in the expected state.
            ASSERT_TRUE(r.ok()) << c.target << ": " << r.error();
            EXPECT_EQ(*r, *c.ok);
        } else {
            ASSERT_FALSE(r.ok()) << c.target << " -> " << *r;
            EXPECT_EQ(r.error(), c.error) << c.target;
        }
    }
}

} // namespace
