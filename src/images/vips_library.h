#pragma once
// libvips, opened at the first image operation instead of at exec. The library and the two dozen
// it links (HDF5, OpenEXR, FFTW, CFITSIO, ...) cost more to map and relocate than the rest of the
// back end's start-up, and most sessions open a board long before they touch an image. Only the
// functions the codec calls are resolved; the headers give their exact types.
#include "core/result.h"

#include <vips/vips.h>

#include <string>

namespace tobrel::images::detail {

// clang-format off
#define TOBREL_VIPS_FUNCTIONS(X)                                                                                      \
    X(init) X(cache_set_max) X(cache_set_max_mem) X(error_buffer) X(error_buffer_copy) X(error_clear)                  \
    X(image_get_width) X(image_get_height) X(image_get_bands) X(image_get_format) X(image_get_interpretation)         \
    X(image_new_from_memory) X(image_write_to_memory) X(image_set_int) X(source_new_from_memory)                      \
    X(pngload_buffer) X(jpegload_buffer) X(gifload_buffer) X(webpload_buffer) X(tiffload_buffer) X(radload_buffer)    \
    X(ppmload_source) X(openexrload) X(pngsave_buffer) X(concurrency_set)                                             \
    X(rad2float) X(colourspace) X(extract_band) X(bandjoin) X(cast) X(reduce) X(linear1) X(embed)
// clang-format on

// Each member is the libvips function of the same name without its `vips_` prefix.
struct VipsLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name, pasted and declared, not an expression
#define TOBREL_VIPS_MEMBER(name) decltype(&::vips_##name) name = nullptr;
    TOBREL_VIPS_FUNCTIONS(TOBREL_VIPS_MEMBER)
#undef TOBREL_VIPS_MEMBER
};

// The file the dynamic loader is asked for: the soname of the libvips the codec was built against.
const char* vips_library_file();

// Opens `file` and resolves every function above; the error names the file or the first missing
// function. Nothing is started.
Result<VipsLibrary> open_vips_library(const char* file);

// The process's libvips, opened and started on the first call (any thread); later calls answer
// the same library, or the same error when it is missing or would not start.
Result<const VipsLibrary*> vips_library();

} // namespace tobrel::images::detail

namespace tobrel::images {

// libvips' start writes VIPSHOME into the environment unless it is set. The library starts on
// whichever worker decodes the first image, while GTK reads the environment on the UI thread,
// and a write beside a read can crash the reader. Called before any thread starts, this sets
// VIPSHOME (when unset) to the prefix libvips would choose itself, so its start writes nothing.
void set_image_library_home();

} // namespace tobrel::images
