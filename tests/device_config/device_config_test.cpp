// config.json and migration_state.json: strict reading, exact bytes on writing, and the
// directory the data areas resolve in.
#include "data_location/fixture.h"
#include "device_config/device_config.h"

namespace fs = std::filesystem;
namespace dc = tobrel::device_config;
using tobrel::testing::put;
using tobrel::testing::read_file;

namespace {

// Adds nothing to the shared fixture but a suite name of its own. The functions under test read
// and write in the fixture's app() folder.
struct DeviceFiles : tobrel::testing::LocationTest {};

TEST_F(DeviceFiles, ConfigReadingTable) {
    struct Case {
        const char* text;
        bool ok;
        // Checked only when the parse is expected to succeed and does, so it has no effect in the
        // failing rows.
        std::optional<std::string> dir;
    };
    // Unknown keys, a null dataDirectory and white space around the object are accepted. A missing
    // version, a repeated key, a wrong type or any other text after the object makes the whole
    // file invalid.
    const Case cases[] = {
        {R"({"version":"1.0.0"})", true, std::nullopt},
        {R"({"version":"1.0.0","dataDirectory":"/d","migratedAt":"t"})", true, "/d"},
        {R"({"version":"1.0.0","dataDirectory":null,"extra":[1,{"x":2}]})", true, std::nullopt},
        {" {\"version\":\"1.0.0\"} \n\t", true, std::nullopt},
        {R"({"dataDirectory":"/x"})", false, {}},                // no version
        {R"({"version":"1.0.0","version":"1.0.0"})", false, {}}, // a key given twice
        {R"({"version":"1.0.0","dataDirectory":"/a","dataDirectory":"/b"})", false, {}},
        {R"({"version":"1.0.0"} x)", false, {}}, // trailing text
        {R"({"version":"1.0.0"}{})", false, {}},
        {R"({"version":1})", false, {}}, // wrong type
        {R"({"version":"1.0.0","dataDirectory":5})", false, {}},
        {"[]", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto r = dc::parse_device_config(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        if (r && c.ok)
            EXPECT_EQ(r->data_directory, c.dir) << c.text;
    }
}

TEST_F(DeviceFiles, CorruptConfigGivesDefaultsAndStaysByteIdentical) {
    // The last text contains the byte 0xff, which can't occur in UTF-8, so the encoding is tested
    // as well as the grammar.
    const std::string bad[] = {R"({"dataDirectory":"/x"})", R"({"version":"1.0.0","version":"1.0.0"})",
                               R"({"version":"1.0.0"} x)", std::string("{\"version\":\"\xff\"}")};
    fs::create_directories(tmp / "custom");
    for (const auto& text : bad) {
        put(app() / "config.json", text);
        // Loading is more lenient than parsing: a text that parse_device_config refuses gives the
        // defaults here and not an error, so the application folder is used for the data.
        auto c = dc::load_device_config();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->version, "1.0.0");
        EXPECT_FALSE(c->data_directory);
        EXPECT_EQ(*dc::effective_data_dir(), app());
        // Writing the defaults back would lose whatever the damaged file still held, such as the
        // /x in the first text.
        EXPECT_EQ(read_file(app() / "config.json"), text);
    }
}

TEST_F(DeviceFiles, ExactBytesWritten) {
    // Unset values are left out and not written as null, and there is no newline at the end.
    EXPECT_EQ(dc::serialize_device_config({}), "{\n  \"version\": \"1.0.0\"\n}");
    EXPECT_EQ(dc::serialize_device_config({"2.0.0", "/d \"q\"", "2026-01-01T00:00:00+00:00"}),
              "{\n  \"version\": \"2.0.0\",\n  \"dataDirectory\": \"/d \\\"q\\\"\",\n"
              "  \"migratedAt\": \"2026-01-01T00:00:00+00:00\"\n}");
    dc::MigrationState s{true, "/from", "/to", "2026-01-01T00:00:00+00:00",
                         dc::MigrationPhase::UpdatingConfig};
    EXPECT_EQ(dc::serialize_migration_state(s),
              "{\n  \"inProgress\": true,\n  \"sourcePath\": \"/from\",\n  \"targetPath\": \"/to\",\n"
              "  \"startedAt\": \"2026-01-01T00:00:00+00:00\",\n  \"phase\": \"updatingConfig\"\n}");
    // inProgress is written even when false, because the reader refuses a state without it.
    EXPECT_EQ(dc::serialize_migration_state({false, {}, {}, {}, dc::MigrationPhase::Copying}),
              "{\n  \"inProgress\": false,\n  \"phase\": \"copying\"\n}");
    // Written through a temporary file and a rename: the reader sees the old or the new text.
    ASSERT_TRUE(dc::save_device_config({}));
    EXPECT_EQ(read_file(app() / "config.json"), "{\n  \"version\": \"1.0.0\"\n}");
    // A temporary file left behind by the save would appear here as a second name.
    EXPECT_EQ(tobrel::testing::list_dir(app()), (std::vector<std::string>{"config.json"}));
}

TEST_F(DeviceFiles, MigrationStateReadingTable) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Both inProgress and phase are required, and the phase must be a known word: complete is one,
    // done is not. A null path and an unknown key do no harm.
    const Case cases[] = {
        {R"({"inProgress":true,"phase":"copying"})", true},
        {R"({"inProgress":true,"sourcePath":null,"phase":"notStarted","x":1})", true},
        {R"({"inProgress":false,"phase":"complete"})", true},
        {R"({"inProgress":true,"phase":"done"})", false},
        {R"({"phase":"copying"})", false},
        {R"({"inProgress":true})", false},
        {R"({"inProgress":true,"inProgress":true,"phase":"copying"})", false},
        {R"({"inProgress":true,"phase":"copying"}])", false},
        {R"({"inProgress":"yes","phase":"copying"})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dc::parse_migration_state(c.text).ok(), c.ok) << c.text;

    const fs::path state = app() / "migration_state.json";
    put(state, R"({"inProgress":true,"phase":"done"})");
    EXPECT_FALSE(dc::load_migration_state(state));
    // Changing the phase needs a state that can be read. A corrupt one counts as none, so the call
    // fails and the file keeps its bytes.
    auto r = dc::set_migration_phase(dc::MigrationPhase::Verifying);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No migration state found");
    EXPECT_EQ(read_file(state), R"({"inProgress":true,"phase":"done"})");
    // Clearing works on a state that can't be parsed, so a corrupt file can't block it for good.
    ASSERT_TRUE(dc::clear_migration_state(state));
    EXPECT_FALSE(fs::exists(state));
    // The file is already gone, and the call still succeeds, so clearing may be repeated.
    EXPECT_TRUE(dc::clear_migration_state(state));

    // This test creates neither folder, so starting a state doesn't depend on the paths existing.
    // The later phase change must keep the source path and the flag written here.
    ASSERT_TRUE(dc::start_migration_state(tmp / "a", tmp / "b"));
    ASSERT_TRUE(dc::set_migration_phase(dc::MigrationPhase::Verifying));
    auto loaded = dc::load_migration_state(state);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->phase, dc::MigrationPhase::Verifying);
    EXPECT_EQ(loaded->source_path, (tmp / "a").string());
    EXPECT_TRUE(loaded->in_progress);
}

TEST_F(DeviceFiles, DataAreasFollowTheEffectiveDirectory) {
    EXPECT_EQ(*dc::effective_data_dir(), app());
    // Asking for the directory must not create the configuration file as a side effect.
    EXPECT_FALSE(fs::exists(app() / "config.json"));
    const fs::path custom = tmp / "custom";
    // The folder hasn't been created yet, so the setting is refused with the path in the message.
    auto r = dc::set_custom_data_directory(custom.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path does not exist or is not a directory: " + custom.string());
    // A version other than the default shows whether setting the directory keeps the file's own
    // version: writing a fresh configuration would turn 2.0.0 into 1.0.0.
    put(app() / "config.json", R"({"version":"2.0.0"})");
    fs::create_directories(custom);
    ASSERT_TRUE(dc::set_custom_data_directory(custom.string()));
    const std::string config = read_file(app() / "config.json");
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix
    // check. It stops before the value of migratedAt, which differs from run to run.
    EXPECT_EQ(config.rfind("{\n  \"version\": \"2.0.0\",\n  \"dataDirectory\": " + quoted(custom.string()) +
                               ",\n  \"migratedAt\": \"",
                           0),
              0u)
        << config;
    auto area = tobrel::storage::resolve_data_area();
    ASSERT_TRUE(area);
    // The area is the local folder inside the chosen directory, not the directory itself.
    EXPECT_EQ(area->root, custom / "local");

    // An unavailable directory falls back without touching config.json; it is used again as soon
    // as it is back.
    fs::remove_all(custom);
    EXPECT_EQ(*dc::effective_data_dir(), app());
    EXPECT_EQ(read_file(app() / "config.json"), config);
    fs::create_directories(custom);
    // Nothing was set again in between, so the folder's presence has to be checked at each call
    // and not remembered from the fallback.
    EXPECT_EQ(*dc::effective_data_dir(), custom);
}

} // namespace
