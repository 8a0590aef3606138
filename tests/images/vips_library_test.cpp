#include "images/vips_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace tobrel::images::detail;

// The codec opens libvips itself; a missing library or one without the codec's functions is a
// refusal that names the file or the function, never a crash at the first call.
TEST(VipsLibrary, OpensTheBuiltAgainstLibraryAndNamesWhatIsMissing) {
    EXPECT_EQ(std::string(vips_library_file()).rfind("libvips.so.", 0), 0u);
    struct Case {
        std::string file;
        std::string error_start; // empty: opens with every function resolved
    } cases[] = {
        {vips_library_file(), ""},
        {"libtobrel-none.so.1", "the image library libtobrel-none.so.1 could not be loaded: "
                                "libtobrel-none.so.1: cannot open shared object file"},
        {"libz.so.1", "the image library libz.so.1 has no function vips_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto lib = open_vips_library(c.file.c_str());
        if (c.error_start.empty()) {
            ASSERT_TRUE(lib) << lib.error();
#define TOBREL_EXPECT_RESOLVED(name) EXPECT_NE(lib->name, nullptr) << #name;
            TOBREL_VIPS_FUNCTIONS(TOBREL_EXPECT_RESOLVED)
#undef TOBREL_EXPECT_RESOLVED
        } else {
            ASSERT_FALSE(lib);
            EXPECT_EQ(lib.error().substr(0, c.error_start.size()), c.error_start);
        }
    }
    auto started = vips_library();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(vips_library().value(), started.value()); // one library for the process
}

// libvips starts on a worker while the UI thread may be reading the environment: once the home is
// set, its start must not write the environment (a write would replace the variable's string).
TEST(VipsLibrary, StartsOnAWorkerWithoutWritingTheEnvironment) {
    tobrel::images::set_image_library_home();
    const char* home = std::getenv("VIPSHOME");
    ASSERT_NE(home, nullptr);
    EXPECT_NE(std::string(home), "");
    char** const table = environ;
    std::thread([] { ASSERT_TRUE(vips_library()) << vips_library().error(); }).join();
    EXPECT_EQ(std::getenv("VIPSHOME"), home);
    EXPECT_EQ(environ, table);
}
