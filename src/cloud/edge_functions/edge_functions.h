#pragma once
// `invoke_edge_function`: one of three account functions, with the user's token and the
// publishable key; a refusal becomes one sentence for the user. The arguments are checked before
// the secret store is read or anything is sent.
#include "core/events.h"
#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr const char* ALLOWED_EDGE_FUNCTIONS[] = {"delete-my-data", "export-my-data",
                                                         "cancel-deletion"};
inline constexpr const char* ALLOWED_EDGE_METHODS[] = {"GET", "POST"};
inline constexpr std::size_t MAX_EDGE_BODY_BYTES = 1'048'576;
inline constexpr std::string_view EDGE_FUNCTIONS_LOG_TARGET = "app_lib::cloud::edge_functions";

// The method upper-cased with full Unicode case mapping, or the refusal text.
Result<std::string> validate_method(std::string_view method);

// The function's reply body as text (unparsed), or one failure text.
Result<std::string> invoke_edge_function(EventSink& events, std::string_view function_name,
                                         std::string_view method, const std::optional<std::string>& body);

} // namespace tobrel::cloud
