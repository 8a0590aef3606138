/*
 * Builds and runs one request to an edge function, then hands back the finished Transfer without
 * judging its status.
 */
#include "cloud/client/edge_function.h"

namespace tobrel::cloud {

std::string edge_function_url(const CloudConfig& config, std::string_view function) {
    return config.base_url + "/functions/v1" + "/" + std::string(function);
}

std::unique_ptr<Transfer> call_edge_function(const CloudConfig& config, std::string_view access_token,
                                             EdgeFunctionCall call) {
    HttpRequest request;
    request.method = std::string(call.method);
    request.url = edge_function_url(config, call.function);
    set_apikey_header(request, config.anon_key);
    request.bearer(access_token);
    if (call.json_body)
        request.json_body(std::move(*call.json_body));
    auto t = std::make_unique<Transfer>(config, std::move(request));
    // The limit must be set before perform, which reads the reply inside that call.
    t->success_body_max = call.success_body_max;
    perform(*t);
    return t;
}

} // namespace tobrel::cloud
