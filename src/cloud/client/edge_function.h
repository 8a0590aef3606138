#pragma once
// The one way a request to one of the backend's edge functions is made: its address under
// `/functions/v1`, the publishable key, the user's token and, when there is one, a JSON body.
#include "cloud/client/config.h"
#include "cloud/client/http.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

struct EdgeFunctionCall {
    std::string_view function = {};            // "upload-to-wasabi"
    std::optional<std::string> json_body = {}; // sent with "Content-Type: application/json"
    std::string_view method = "POST";
    std::size_t success_body_max = SUCCESS_BODY_MAX;
};

// The function's address on the configured backend.
std::string edge_function_url(const CloudConfig& config, std::string_view function);

// Sends the call and reads its reply to the end (whatever its status); the caller sorts the
// outcome. A Transfer cannot move once made, so it is handed back on the heap.
std::unique_ptr<Transfer> call_edge_function(const CloudConfig& config, std::string_view access_token,
                                             EdgeFunctionCall call);

} // namespace tobrel::cloud
