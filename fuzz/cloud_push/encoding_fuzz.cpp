// Any board file the reader accepts encodes for the cloud: every row's data is an object, the
// rows and the content value write as JSON (non-finite numbers as null), the content value is
// the same for a copy, and the rows read back into elements of the same kinds.
#include "cloud/client/board_save.h"
#include "cloud/pull/convert.h"
#include "cloud/push/encoding.h"
#include "model/board_data.h"
#include "json/json.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tobrel;
    auto doc = model::parse_board_data(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc)
        return 0;
    auto payload = cloud::push::element_payload_for_upload(*doc, "u1", std::nullopt);
    if (payload.elements.size() != doc->elements.size())
        std::abort();
    for (const auto& row : payload.elements)
        if (!row.data.is_object())
            std::abort();
    std::string out;
    json::Writer w(out);
    w.value(json::Value(cloud::element_rows_payload(payload.elements)));
    w.value(cloud::push::board_data_to_value(*doc));
    if (!w.ok())
        std::abort();
    const auto copy = *doc;
    if (cloud::push::board_data_to_value(copy) != cloud::push::board_data_to_value(*doc))
        std::abort();

    cloud::BoardData fetched;
    fetched.board.id = doc->board.id;
    fetched.board.name = doc->board.name;
    fetched.elements = payload.elements;
    auto back = cloud::pull::convert_cloud_elements(fetched);
    if (back.elements.size() != doc->elements.size())
        std::abort();
    for (std::size_t i = 0; i < back.elements.size(); ++i)
        if (back.elements[i].type() != doc->elements[i].type() ||
            back.elements[i].id() != doc->elements[i].id())
            std::abort();
    return 0;
}
