#pragma once
// One request of a sharing or snapshot command and the texts of its failures.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/sharing/records.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

// The reply of one request, whatever its status, with its body read.
struct EdgeReply {
    std::uint16_t status = 0;
    std::string body; // a refused reply's body up to the client's error limit
    bool body_read = false;
    std::string failure; // why the body could not be read
    std::string url;     // the address asked, for messages
    std::optional<std::string> content_range;
    bool success() const { return status >= 200 && status <= 299; }
};

// Sends the request and reads the reply; "Network error: {}" when no reply came.
CloudResult<EdgeReply> send_request(const CloudConfig& config, HttpRequest request);
// The reply of a finished transfer to `url`, read as send_request reads it.
CloudResult<EdgeReply> read_reply(Transfer& t, std::string url);

// The service answers at most this many rows of a table or a set-returning procedure in one
// response, whatever was asked; longer results are read in pages of this size.
inline constexpr std::size_t ROWS_PER_RESPONSE = 1000;
inline constexpr std::size_t MAX_ROW_PAGES = 1000;

// Reads a set-returning procedure (or any row read) page by page: `request` is sent once per page
// with a Range for the next rows, the first page with an exact count, and each reply goes to
// `take`, which answers how many rows it held or the failure that ends the read. The read ends at
// the counted total, at a page shorter than asked (no count), at an empty page or at 416 after
// the first page.
CloudResult<void> read_row_pages(const CloudConfig& config, const HttpRequest& request,
                                 const std::function<CloudResult<std::size_t>(EdgeReply&)>& take);

// "Failed to parse response: {}": the body could not be read, or (`decoding`) not decoded. The
// reader's own detail is left out; the address is named without its query.
CloudError parse_failure(const EdgeReply& reply, bool decoding);

// The text of an envelope whose `success` is false: its message, else `fallback`.
std::string refusal_text(const EdgeBoardShareResponse& envelope, std::string_view fallback);

} // namespace tobrel::cloud
