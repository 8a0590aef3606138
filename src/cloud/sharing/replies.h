#pragma once
// One request of a sharing or snapshot command and the texts of its failures.
#include "cloud/client/config.h"
#include "cloud/sharing/records.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::cloud {

// The reply of one request, whatever its status, with its body read.
struct EdgeReply {
    std::uint16_t status = 0;
    std::string body;    // a refused reply's body up to the client's error limit
    bool body_read = false;
    std::string failure; // why the body could not be read
    std::string url;     // the address asked, for messages
    bool success() const { return status >= 200 && status <= 299; }
};

// Sends the request and reads the reply; "Network error: {}" when no reply came.
Result<EdgeReply> send_request(const CloudConfig& config, HttpRequest request);

// "Failed to parse response: {}": the body could not be read, or (`decoding`) not decoded. The
// reader's own detail is left out; the address is named without its query.
std::string parse_failure(const EdgeReply& reply, bool decoding);

// The text of an envelope whose `success` is false: its message, else `fallback`.
std::string refusal_text(const EdgeBoardShareResponse& envelope, std::string_view fallback);

} // namespace tobrel::cloud
