#include "images/vips_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace tobrel::images::detail {

namespace {
constexpr int WORKERS_PER_OPERATION = 2;
} // namespace

const char* vips_library_file() {
    // libtool's rule: the soname's number is the interface's current version minus its age.
    static const std::string file = "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
    return file.c_str();
}

Result<VipsLibrary> open_vips_library(const char* file) {
    // Never closed: libvips registers types with GLib that outlive any handle.
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(std::string("the image library ") + file +
                    " could not be loaded: " + (why ? why : "unknown error"));
    }
    VipsLibrary lib;
    const char* missing = nullptr;
#define TOBREL_VIPS_RESOLVE(name)                                                                            \
    if (!missing) {                                                                                          \
        lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, "vips_" #name));                     \
        if (!lib.name)                                                                                       \
            missing = "vips_" #name;                                                                         \
    }
    TOBREL_VIPS_FUNCTIONS(TOBREL_VIPS_RESOLVE)
#undef TOBREL_VIPS_RESOLVE
    if (missing)
        return fail(std::string("the image library ") + file + " has no function " + missing);
    return lib;
}

Result<const VipsLibrary*> vips_library() {
    static const Result<VipsLibrary> loaded = []() -> Result<VipsLibrary> {
        auto lib = open_vips_library(vips_library_file());
        if (!lib)
            return lib;
        if (lib->init("tobrel") != 0) {
            char* text = lib->error_buffer_copy();
            std::string why = text && *text ? text : "unknown error";
            g_free(text);
            while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
                why.pop_back();
            return fail("the image library " + std::string(vips_library_file()) +
                        " could not be started: " + why);
        }
        // Every decode is a one-off; caching operations would only hold memory.
        lib->cache_set_max(0);
        lib->cache_set_max_mem(0);
        // Each operation's worker threads. A save alone is as fast with two as with one per
        // processor (its JPEG decode and its deflate run on one thread either way), and a drop
        // runs four saves at once: with one per processor each, dozens of threads contended for
        // the processors and each kept its touched stack and buffers after the drop.
        if (!std::getenv("VIPS_CONCURRENCY"))
            lib->concurrency_set(WORKERS_PER_OPERATION);
        return lib;
    }();
    if (!loaded)
        return fail(loaded.error());
    return &loaded.value();
}

} // namespace tobrel::images::detail

namespace tobrel::images {

void set_image_library_home() {
    ::setenv("VIPSHOME", TOBREL_VIPS_PREFIX, /*overwrite=*/0);
}

} // namespace tobrel::images
