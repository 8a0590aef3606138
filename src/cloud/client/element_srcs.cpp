/*
 * Builds the query for a board's undeleted element rows and leaves the paging to list_paginated.
 */
#include "cloud/client/element_srcs.h"

namespace tobrel::cloud {

CloudResult<Listing<CloudElementSrc>>
list_board_element_srcs(const CloudConfig& config, std::string_view access_token, std::string_view cloud_id) {
    const std::string rest = config.base_url + "/rest/v1";
    // cloud_id enters the query unescaped, so it must already be validated.
    std::string url = rest + "/elements?board_id=eq." + std::string(cloud_id) +
                      "&deleted_at=is.null&select=id,element_type,data&order=id";
    return list_paginated<CloudElementSrc>(config, std::move(url), access_token, "board element srcs");
}

} // namespace tobrel::cloud
