// The readers of the image transfer's replies on arbitrary bytes: an adoption reply and a page
// of element sources read the same from text and from the parsed value and survive a write and a
// second read; a storage path taken from either is one that may enter a board.
#include "cloud/client/element_srcs.h"
#include "cloud/client/image_upload.h"
#include "cloud/push/push_snapshot.h"
#include "cloud/push/reconcile.h"
#include "json/json.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

template <typename T>
const T* read_both_ways(std::string_view text, const tobrel::Result<tobrel::json::Value>& parsed, T& out) {
    auto read = tobrel::json::from_text<T>(text);
    if (!read.ok())
        return nullptr;
    require(parsed.ok());
    auto from_value = tobrel::json::from_value<T>(*parsed);
    require(from_value.ok() && *from_value == *read);
    auto written = tobrel::json::to_text(*read);
    require(written.ok());
    auto again = tobrel::json::from_text<T>(*written);
    require(again.ok() && *again == *read);
    out = std::move(*read);
    return &out;
}

bool has_dot_segment(std::string_view path, bool single_dot_too) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const auto seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg == ".." || (single_dot_too && seg == "."))
            return true;
        if (slash == std::string_view::npos)
            return false;
        start = slash + 1;
    }
}

std::string_view last_segment(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tobrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = json::parse(text);

    cloud::AdoptResponse adopt;
    if (read_both_ways(text, parsed, adopt) && adopt.path) {
        // Whatever board the path names, it is only taken for that board, and never with a dot segment.
        const std::string& p = *adopt.path;
        const std::size_t first = p.find('/');
        const std::size_t second = first == std::string::npos ? std::string::npos : p.find('/', first + 1);
        const std::string board = second == std::string::npos ? "" : p.substr(first + 1, second - first - 1);
        if (cloud::push::is_own_cloud_path(p, board)) {
            require(!board.empty() && !has_dot_segment(p, true));
            require(!cloud::push::is_own_cloud_path(p, board + "x"));
        }
    }

    std::vector<cloud::CloudElementSrc> rows;
    if (read_both_ways(text, parsed, rows)) {
        for (const auto& row : rows) {
            for (const char* key : {"src", "thumbnailSrc"}) {
                const json::Value* v = row.data.is_object() ? row.data.find(key) : nullptr;
                const std::string local =
                    v && v->is_string() ? std::string(last_segment(v->as_string())) : "a.png";
                if (auto m = cloud::push::matching_cloud_src(&row, key, local)) {
                    require(v && v->is_string() && *m == v->as_string());
                    require(!has_dot_segment(*m, false) && last_segment(*m) == local);
                }
            }
        }
    }
    return 0;
}
