#pragma once
// The image sources a board's cloud element rows hold: id, type and `data` of every live element
// row of the board, for the reconcile of image fields that still name local files.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/listing.h"
#include "json/record.h"
#include "json/value.h"

#include <string>
#include <string_view>

namespace tobrel::cloud {

struct CloudElementSrc {
    std::string id;
    std::string element_type;
    json::Value data;
    bool operator==(const CloudElementSrc&) const = default;
};
constexpr auto json_record(json::Of<CloudElementSrc>) {
    using namespace json::describe;
    using E = CloudElementSrc;
    return record<E>("struct CloudElementSrc", field("id", &E::id, required, needs_value),
                     field("elementType", &E::element_type, required, needs_value).also("element_type"),
                     field("data", &E::data, required, needs_value));
}

// Every live element row of the cloud board `cloud_id` (which the caller has validated), by id.
CloudResult<Listing<CloudElementSrc>>
list_board_element_srcs(const CloudConfig& config, std::string_view access_token, std::string_view cloud_id);

} // namespace tobrel::cloud
