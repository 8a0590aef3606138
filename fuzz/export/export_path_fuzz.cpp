// The save command's path header: the strict base64 reader accepts exactly the texts a standard
// encoder writes (so two different headers never name the same path), and the path check never
// crashes, answers an accepted path unchanged and absolute, and the key an issued path is kept
// under is stable and itself an acceptable path.
#include "core/base64.h"
#include "export/export_files.h"
#include "support/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using tobrel::testing::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = tobrel::decode_base64(text);
    if (decoded && base64(*decoded) != text)
        std::abort();
    if (auto again = tobrel::decode_base64(base64(text)); !again || *again != text)
        std::abort();

    auto path = tobrel::export_files::validate_export_path(text);
    if (path) {
        if (path->native() != text || text.empty() || text[0] != '/')
            std::abort();
        // The same text always gets the same key, and the key is itself a path the check accepts.
        const std::string key = tobrel::export_files::authorization_key(*path);
        if (tobrel::export_files::authorization_key(key) != key)
            std::abort();
        if (!tobrel::export_files::validate_export_path(key))
            std::abort();
    }
    return 0;
}
