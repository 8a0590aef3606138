// validate_data_location, get_data_location, reset_data_location and the tree helpers, through
// the dispatcher by name against real directories.
#include "data_location/data_location.h"
#include "fixture.h"

#include <fcntl.h>
#include <tuple>

namespace fs = std::filesystem;
namespace dl = tobrel::data_location;
namespace json = tobrel::json;
using tobrel::testing::put;
using tobrel::testing::read_file;

namespace {

// Sends commands by name and reads their JSON replies back. refusal builds on validate and hands
// the error text to the table tests; location takes the report without arguments.
struct Checks : tobrel::testing::LocationTest {
    json::Value validate(const std::string& path) {
        auto v = json::parse(ok("validate_data_location", "{\"path\":" + quoted(path) + "}"));
        EXPECT_TRUE(v && v->is_object());
        return v ? *v : json::Value();
    }
    // A refused path has valid false and no free-space figure. Without an error text this returns
    // an empty string, which matches none of the expected messages and so fails the caller.
    std::string refusal(const std::string& path) {
        auto v = validate(path);
        EXPECT_FALSE(v.find("valid")->as_bool()) << path;
        EXPECT_FALSE((v.find("availableSpace") != nullptr));
        const json::Value* e = v.find("error");
        return e ? e->as_string() : "";
    }
    json::Value location() {
        auto v = json::parse(ok("get_data_location"));
        return v ? *v : json::Value();
    }
};

// The first system entry a host-canonical path falls under (on merged-/usr systems /lib64 and
// /bin resolve into /usr).
std::string system_entry_for(const fs::path& p) {
    // Links are resolved first, so the result depends on the host: /lib64 gives /usr where it is a
    // link there. The path must exist, as canonical throws otherwise.
    const std::string c = fs::canonical(p).string();
    for (const char* e :
         {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc", "/root", "/sbin", "/sys", "/usr"}) {
        // Comparing with the slash added keeps /lib from claiming /lib64.
        const std::string s = e;
        if (c == s || c.rfind(s + "/", 0) == 0)
            return s;
    }
    return "";
}

TEST_F(Checks, PathRulesTable) {
    fs::create_directories(tmp / "home");
    // The link lies in an ordinary folder but leads into /usr, so a check of the path's text alone
    // would let it pass.
    fs::create_symlink("/usr/share", tmp / "home" / "share-link");
    put(tmp / "file.txt", "x");
    // 1400 signs of three bytes make 4200: the limit of 4096 counts bytes.
    std::string euro;
    for (int i = 0; i < 1400; ++i)
        euro += "\xE2\x82\xAC";
    struct Case {
        std::string path;
        std::string error;
    };
    // The rows also fix the order of the checks. 4096 bytes pass the length check and fail as
    // missing, one more fails on length. White space counts as empty when there is nothing else; a
    // leading space stays part of the path, which then does not exist. The explicit length of 6
    // keeps the null byte in its string.
    const Case cases[] = {
        {"", "Path cannot be empty"},
        {" ", "Path cannot be empty"},
        {"\t\xE3\x80\x80", "Path cannot be empty"}, // ideographic space is white space too
        {"/" + std::string(4095, 'a'), "Path does not exist"},
        {"/" + std::string(4096, 'a'), "Path is too long (max 4096 characters)"},
        {euro, "Path is too long (max 4096 characters)"},
        {std::string("/tmp\0x", 6), "Path contains invalid characters (null bytes)"},
        {(tmp / "missing").string(), "Path does not exist"},
        {" " + tmp.path().string(), "Path does not exist"},
        {(tmp / "home" / "share-link").string(), "Cannot use system directory: /usr"},
        {"/etc", "Cannot use system directory: /etc"},
        {"/lib64", "Cannot use system directory: " + system_entry_for("/lib64")},
        {"/usr/local/../share", "Cannot use system directory: /usr"},
        {(tmp / "file.txt").string(), "Path is not a directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.path), c.error) << c.path.substr(0, 80);

    // The root is accepted though system directories lie below it, and /run/../tmp is judged by
    // where it leads, not by its first part.
    for (const char* accepted : {"/", "/tmp", "/run/../tmp"})
        EXPECT_TRUE(dl::validate_data_path(accepted)) << accepted;
    EXPECT_EQ(*dl::validate_data_path((tmp / "home" / ".." / "home" / ".").string()), tmp / "home");
}

// Every system directory that can never hold the data, literally: the entry itself and a folder
// in it are refused naming the entry; a sibling that only starts with the same letters is not.
TEST_F(Checks, EverySystemDirectoryIsRefused) {
    const std::vector<std::string> entries = {"/bin",
                                              "/boot",
                                              "/dev",
                                              "/etc",
                                              "/lib",
                                              "/lib64",
                                              "/proc",
                                              "/root",
                                              "/sbin",
                                              "/sys",
                                              "/usr",
                                              "/var/run",
                                              "/var/lock",
                                              "/run",
                                              "/System",
                                              "/Library/System",
                                              "/private/var/folders",
                                              "C:\\Windows",
                                              "C:\\Program Files",
                                              "C:\\Program Files (x86)",
                                              "C:\\ProgramData",
                                              "C:\\System Volume Information",
                                              "C:\\$Recycle.Bin"};
    // The lookup works on the text, so entries of other platforms are tested on this host too.
    // "C:\Program Files (x86)" has to name itself and not the shorter entry it begins with.
    for (const auto& e : entries) {
        const char sep = e[0] == '/' ? '/' : '\\';
        EXPECT_EQ(dl::system_directory_of(e), e);
        EXPECT_EQ(dl::system_directory_of(e + sep + "data" + sep + "boards"), e);
        EXPECT_EQ(dl::system_directory_of(e + "2"), std::nullopt) << e;
        EXPECT_EQ(dl::system_directory_of(e + " data"), std::nullopt) << e;
    }
    // Drive paths are compared without regard to case.
    EXPECT_EQ(dl::system_directory_of("c:\\windows\\temp"), "C:\\Windows");
    for (const char* accepted :
         {"/", "/home/u/boards", "/tmp", "/var", "/var/lib/x", "/running", "/Library", "/private/var"})
        EXPECT_EQ(dl::system_directory_of(accepted), std::nullopt) << accepted;

    // Through the command on this machine's real folders: /var/run and /var/lock lead into /run.
    for (const char* path : {"/run", "/var/run", "/var/lock", "/run/lock"}) {
        if (!fs::exists(path))
            continue;
        const std::string c = fs::canonical(path).string();
        // Where /var/run and /var/lock are links, the resolved path starts with /run and that
        // entry is named; on a host where they are real folders they are named themselves.
        const std::string named = c == "/run" || c.rfind("/run/", 0) == 0 ? "/run"
                                  : c.rfind("/var/lock", 0) == 0          ? "/var/lock"
                                                                          : "/var/run";
        EXPECT_EQ(refusal(path), "Cannot use system directory: " + named) << path;
    }
    for (const char* path : {"/dev", "/proc", "/sys", "/etc", "/usr", "/root", "/boot"})
        if (fs::exists(path))
            EXPECT_EQ(refusal(path), "Cannot use system directory: " + system_entry_for(path)) << path;
}

TEST_F(Checks, SpaceFiguresAndWriteTest) {
    // This is the whole of the data, so the space asked for below is the margin plus exactly 100
    // bytes.
    put(app() / "local" / "boards.json", std::string(100, ' '));
    fs::create_directories(tmp / "target");
    auto v = validate((tmp / "target").string());
    EXPECT_TRUE(v.find("valid")->as_bool());
    EXPECT_FALSE((v.find("error") != nullptr));
    EXPECT_EQ(static_cast<std::uint64_t>(v.find("requiredSpace")->as_int()), dl::SPACE_MARGIN + 100);
    EXPECT_TRUE((v.find("availableSpace") != nullptr));
    EXPECT_EQ(tobrel::testing::list_dir(tmp / "target"), std::vector<std::string>{});

    // A link planted at the write-test name is never written through; the candidate is refused.
    put(tmp / "victim", "keep");
    fs::create_symlink(tmp / "victim", tmp / "target" / ".tobrel_write_test");
    EXPECT_EQ(refusal((tmp / "target").string()), "Cannot write to this location. Check folder permissions.");
    EXPECT_EQ(read_file(tmp / "victim"), "keep");
    // The link stays: a write test that could not create its file removes nothing under that name.
    EXPECT_TRUE(fs::is_symlink(tmp / "target" / ".tobrel_write_test"));
}

TEST_F(Checks, TreeHelpers) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},   {500, "500 bytes"},  {1023, "1023 bytes"},   {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {5ull << 30, "5.0 GB"}};
    for (auto [n, text] : sizes)
        EXPECT_EQ(dl::format_size(n), text);
    // Two unequal sizes never read alike: as many decimals as it takes, then bytes.
    const std::tuple<std::uint64_t, std::uint64_t, const char*, const char*> apart[] = {
        {5ull << 30, 1ull << 30, "5.0 GB", "1.0 GB"},
        {1976000000, 1932735283, "1.84 GB", "1.80 GB"},
        {1932735283 + 2000000, 1932735283, "1.802 GB", "1.800 GB"},
        {1932735283 + 1000, 1932735283, "1932736283 bytes", "1932735283 bytes"},
        {1536, 1535, "1.500 KB", "1.499 KB"},
        {3000000, 3000000, "2.9 MB", "2.9 MB"},
        {900, 20, "900 bytes", "20 bytes"}};
    // 1,976,000,000 and 1,932,735,283 both read 1.8 GB, so a second decimal comes in: 1.84 and
    // 1.80. A gap of 2,000,000 bytes takes three; at a gap of 1,000 three decimals still read the
    // same, and both fall back to bytes. Equal sizes keep one decimal, as no number of digits
    // could part them.
    for (auto [a, b, text_a, text_b] : apart)
        EXPECT_EQ(dl::format_sizes_apart(a, b), std::make_pair(std::string(text_a), std::string(text_b)))
            << a;

    EXPECT_EQ(dl::dir_size(tmp / "missing"), 0u);
    const fs::path a = tmp / "a";
    put(a / "one", std::string(10, '1'));
    put(a / "sub" / "two", std::string(20, '2'));
    put(tmp / "big", std::string(100000, 'b'));
    fs::create_symlink(tmp / "big", a / "link-to-big");
    fs::create_symlink(a, a / "sub" / "cycle"); // a link to an ancestor: each directory once
    // A link's own size is the length of the target path it stores. dir_size counts that for the
    // link to big, not the 100,000 bytes behind it, and the cycle adds nothing.
    const auto link_len = (tmp / "big").string().size();
    EXPECT_EQ(dl::dir_size(a), 30 + link_len);

    const fs::path b = tmp / "b";
    fs::create_directories(b / "sub");
    put(b / "one", std::string(10, 'x')); // same size, other bytes: names and sizes match
    put(b / "sub" / "two", std::string(20, '2'));
    put(b / "link-to-big", std::string(100000, 'b'));
    // Contents are not compared, so a match does not prove an equal copy. The link in a counts
    // here with its target's 100,000 bytes, the size of the plain file in b, and the cycle, which
    // b lacks, does not break the match.
    EXPECT_TRUE(dl::directories_match(a, b));
    put(b / "one", std::string(11, 'x'));
    EXPECT_FALSE(dl::directories_match(a, b));
    fs::create_directories(tmp / "e1");
    fs::create_directories(tmp / "e2");
    EXPECT_TRUE(dl::directories_match(tmp / "e1", tmp / "e2"));
    // Two missing trees match, a missing and an empty one do not.
    EXPECT_TRUE(dl::directories_match(tmp / "m1", tmp / "m2"));
    EXPECT_FALSE(dl::directories_match(tmp / "m1", tmp / "e1"));
    put(tmp / "e1" / "\xff", "not UTF-8: not seen");
    EXPECT_TRUE(dl::directories_match(tmp / "e1", tmp / "e2"));

    put(tmp / "abc", "abc");
    EXPECT_EQ(*dl::sha256_file_hex(tmp / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(dl::sha256_file_hex(tmp / "missing").error().rfind("Failed to open file for checksum: ", 0),
              0u);
}

TEST_F(Checks, LocationReportTable) {
    // With no config file the default folder is reported, and asking must not create the file.
    auto v = location();
    EXPECT_EQ(v.find("path")->as_string(), app().string());
    EXPECT_TRUE(v.find("isDefault")->as_bool());
    EXPECT_FALSE(v.find("isUnavailable")->as_bool());
    EXPECT_TRUE(v.find("isWritable")->as_bool());
    EXPECT_TRUE(v.find("configuredPath")->is_null());
    EXPECT_EQ(v.find("boardCount")->as_int(), 0);
    EXPECT_FALSE(fs::exists(app() / "config.json"));

    struct Count {
        std::optional<std::string> top, local;
        std::uint64_t boards;
    };
    // The top-level boards.json wins over local whenever it exists, even if it can't be read as
    // JSON: the last row gives 0, not 1. A boards value that is not an array counts as 0.
    const Count counts[] = {
        {R"({"boards":[1,2]})", R"({"boards":[1,2,3,4]})", 2},
        {std::nullopt, R"({"boards":[{"id":"a"}]})", 1},
        {"[1,2,3]", std::nullopt, 0},
        {R"({"boards":{"a":1}})", std::nullopt, 0},
        {R"({"boards":[1,2,3]})", std::nullopt, 3},
        {"not json", R"({"boards":[1]})", 0},
    };
    for (const auto& c : counts) {
        // Both go before each row, or a file from the row before would be counted. Calling remove
        // on a missing file is no error.
        fs::remove(app() / "boards.json");
        fs::remove(app() / "local" / "boards.json");
        if (c.top)
            put(app() / "boards.json", *c.top);
        if (c.local)
            put(app() / "local" / "boards.json", *c.local);
        EXPECT_EQ(static_cast<std::uint64_t>(location().find("boardCount")->as_int()), c.boards)
            << c.top.value_or("-");
    }
    EXPECT_EQ(static_cast<std::uint64_t>(location().find("size")->as_int()), dl::dir_size(app()));

    const fs::path custom = tmp / "custom";
    fs::create_directories(custom);
    // A configured folder that exists becomes the path in use, and configuredPath stays null: it
    // is filled in when that folder is missing.
    put(app() / "config.json", R"({"version":"1.0.0","dataDirectory":)" + quoted(custom.string()) + "}");
    v = location();
    EXPECT_EQ(v.find("path")->as_string(), custom.string());
    EXPECT_FALSE(v.find("isDefault")->as_bool());
    EXPECT_FALSE(v.find("isUnavailable")->as_bool());
    EXPECT_TRUE(v.find("configuredPath")->is_null());

    // With the folder gone the report falls back to the default, so isDefault is true of the
    // folder in use while configuredPath still tells which one was chosen.
    fs::remove_all(custom);
    v = location();
    EXPECT_EQ(v.find("path")->as_string(), app().string());
    EXPECT_TRUE(v.find("isDefault")->as_bool());
    EXPECT_TRUE(v.find("isUnavailable")->as_bool());
    EXPECT_EQ(v.find("configuredPath")->as_string(), custom.string());

    // Reset drops dataDirectory and keeps the version. Without a config file it writes the same
    // text, so the result is the same from either start.
    EXPECT_EQ(ok("reset_data_location"), "null");
    EXPECT_EQ(read_file(app() / "config.json"), "{\n  \"version\": \"1.0.0\"\n}");
    v = location();
    EXPECT_TRUE(v.find("isDefault")->as_bool());
    EXPECT_FALSE(v.find("isUnavailable")->as_bool());
    fs::remove(app() / "config.json");
    EXPECT_EQ(ok("reset_data_location"), "null");
    EXPECT_EQ(read_file(app() / "config.json"), "{\n  \"version\": \"1.0.0\"\n}");

    // The keys and their order as the page reads them.
    const std::string text = ok("get_data_location");
    const char* keys[] = {"\"path\"",       "\"size\"",          "\"boardCount\"",         "\"isDefault\"",
                          "\"isWritable\"", "\"isUnavailable\"", "\"configuredPath\":null"};
    std::size_t at = 0;
    for (const char* k : keys) {
        // Searching on from the last hit makes the order count: a key that came earlier in the
        // text would not be found.
        const auto found = text.find(k, at);
        ASSERT_NE(found, std::string::npos) << k << " in " << text;
        at = found;
    }
}

TEST_F(Checks, CancelWithoutMoveAndArgumentRefusals) {
    EXPECT_EQ(err("cancel_data_move"), "No data move operation in progress");
    // The missing key is caught while the arguments are read, under its camel-case name, before
    // any move starts.
    EXPECT_EQ(err("change_data_location", R"({"newPath":"/tmp"})"),
              "invalid args `moveData` for command `change_data_location`: command change_data_location "
              "missing required key moveData");
    EXPECT_EQ(err("delete_old_data", R"({"oldPath":5})")
                  .rfind("invalid args `oldPath` for command `delete_old_data`", 0),
              0u);
}

} // namespace
