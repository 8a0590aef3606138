/*
 * Tests the two parts of loading a .env file: applying its text to an environment and finding the
 * file on disk. Each table row runs apply_dotenv on a fresh in-memory map that stands in for the
 * process environment, then compares the returned error and the whole map. The search test builds
 * nested folders and changes permissions to see where the upward walk stops.
 */
#include "shell/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/temp_dir.h"

namespace tobrel::shell {
namespace {

// The accessors returned capture this, so the object must stay in place while they are used. A
// variable set to empty text is found and returned as such, distinct from one that is not set.
struct FakeEnv {
    std::map<std::string, std::string> vars;
    EnvAccess access() {
        return {[this](const std::string& k) -> std::optional<std::string> {
                    auto it = vars.find(k);
                    if (it == vars.end())
                        return std::nullopt;
                    return it->second;
                },
                [this](const std::string& k, const std::string& v) { vars[k] = v; }};
    }
};

struct Case {
    const char* name;
    std::string file;
    // Variables set before the load; they must keep their values whatever the file says.
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after; // the whole environment afterwards
    // nullopt means the load reports nothing, which includes a file cut short by invalid UTF-8.
    std::optional<std::string> error;
};

TEST(Dotenv, AppliesTheFileByItsRules) {
    // In the substitution row, $TOBREL_A is read as $TOBREL followed by "_A"; TOBREL is unset and
    // gives nothing, hence "/h-_A". When the key is sound, error indexes count from the start of
    // the value: in "secret value" index 7 is the v after the space, where a second word may not
    // begin. For the unclosed quote, 'open is five characters and the newline makes six.
    const std::vector<Case> cases = {
        {"plain and quoted",
         "TOBREL_A=1\nTOBREL_B='a$B'\nTOBREL_C=\"a\\nb\"\n",
         {},
         {{"TOBREL_A", "1"}, {"TOBREL_B", "a$B"}, {"TOBREL_C", "a\nb"}},
         std::nullopt},
        {"export prefix and a variable named export",
         "export TOBREL_X=1\nexport=2\n",
         {},
         {{"TOBREL_X", "1"}},
         std::nullopt},
        {"comments, blank lines, CRLF and a BOM",
         "\xEF\xBB\xBF# c\r\n\r\n  TOBREL_A=x#y\r\nTOBREL_B=x #y\r\n",
         {},
         {{"TOBREL_A", "x#y"}, {"TOBREL_B", "x"}},
         std::nullopt},
        {"first assignment wins", "TOBREL_A=1\nTOBREL_A=2\n", {}, {{"TOBREL_A", "1"}}, std::nullopt},
        {"pre-set variables win, also empty ones",
         "TOBREL_A=file\nWEBKIT_DISABLE_DMABUF_RENDERER=0\n",
         {{"TOBREL_A", "env"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
         {{"TOBREL_A", "env"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
         std::nullopt},
        {"renderer switch taken from the file",
         "WEBKIT_DISABLE_DMABUF_RENDERER=0\n",
         {},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
         std::nullopt},
        {"variables outside the allowed set are ignored but usable in substitutions",
         "LD_PRELOAD=/x.so\nGTK_MODULES=m\nHTTPS_PROXY=p\nBASE=u\nTOBREL_URL=${BASE}/v\n",
         {},
         {{"TOBREL_URL", "u/v"}},
         std::nullopt},
        {"substitution: environment first, then earlier lines; a bare name is letters and digits only",
         "TOBREL_A=1\nTOBREL_B=${TOBREL_A}x\nTOBREL_C=$HOME-$TOBREL_A\n",
         {{"HOME", "/h"}},
         {{"HOME", "/h"}, {"TOBREL_A", "1"}, {"TOBREL_B", "1x"}, {"TOBREL_C", "/h-_A"}},
         std::nullopt},
        {"quoted value over two lines",
         "TOBREL_A=\"l1\nl2\"\nTOBREL_B=2\n",
         {},
         {{"TOBREL_A", "l1\nl2"}, {"TOBREL_B", "2"}},
         std::nullopt},
        {"parse error keeps earlier lines and never shows the value",
         "TOBREL_A=1\nTOBREL_B=2\nTOBREL_C=secret value\nTOBREL_D=4\n",
         {},
         {{"TOBREL_A", "1"}, {"TOBREL_B", "2"}},
         "Error parsing line 3, error at line index: 7"},
        {"bad key", "1X=2\n", {}, {}, "Error parsing line 1, error at line index: 0"},
        {"unknown escape", "TOBREL_A=\"\\q\"\n", {}, {}, "Error parsing line 1, error at line index: 1"},
        {"unclosed quote at end of file",
         "TOBREL_A=1\nTOBREL_B='open\n",
         {},
         {{"TOBREL_A", "1"}},
         "Error parsing line 2, error at line index: 6"},
        {"invalid UTF-8 ends the load silently",
         "TOBREL_A=1\nTOBREL_B=\xff\xfe\nTOBREL_C=3\n",
         {},
         {{"TOBREL_A", "1"}},
         std::nullopt},
        {"remote control of the window is never taken from a file",
         "TOBREL_WEBVIEW_AUTOMATION=1\nTOBREL_A=1\n",
         {},
         {{"TOBREL_A", "1"}},
         std::nullopt},
        {"nor the folder of the page process's module",
         "TOBREL_WEB_PROCESS_DIR=/tmp/elsewhere\nTOBREL_A=1\n",
         {},
         {{"TOBREL_A", "1"}},
         std::nullopt},
        {"empty values",
         "TOBREL_A=\nTOBREL_B= # c\n",
         {},
         {{"TOBREL_A", ""}, {"TOBREL_B", ""}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv env{c.before};
        auto err = apply_dotenv(c.file, env.access());
        EXPECT_EQ(err, c.error);
        // Comparing the whole map also catches a variable that should have been ignored, such as
        // LD_PRELOAD.
        EXPECT_EQ(env.vars, c.after);
        if (err) {
            // A parse error must name a place without quoting the line, as values can be secrets.
            EXPECT_EQ(err->find("secret"), std::string::npos);
        }
    }
}

TEST(Dotenv, FindsTheNearestRegularFileUpwards) {
    testing::TempDir tmp;
    const auto parent = tmp.path() / "p";
    const auto child = parent / "c";
    std::filesystem::create_directories(child / ".env"); // a directory named .env is passed over
    testing::write_file(parent / ".env", "TOBREL_A=1\n");
    EXPECT_EQ(find_dotenv(child), parent / ".env");
    std::filesystem::create_directories(child / "d" / "e");
    // Permission denied while testing ends the search with no file (not testable as root).
    if (geteuid() != 0) {
        // Without search permission on d, nothing beneath it can be examined. The walk must stop
        // there and not go on to p/.env, which it would otherwise find.
        chmod((child / "d").c_str(), 0);
        EXPECT_EQ(find_dotenv(child / "d" / "e"), std::nullopt);
        // Restored so the temporary tree can be removed.
        chmod((child / "d").c_str(), 0755);
    }
}

} // namespace
} // namespace tobrel::shell
