#pragma once
// How a finished transfer's outcome becomes the caller's error, sorted as every cloud call sorts
// it: no response first, then a refusal (a status outside 200 to 299), then a reply whose body
// could not be read. The texts are the caller's own; only their frame is shared.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "core/log.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

struct FailureTexts {
    // Put before the client's description when no response came ("calling x: "): a network error.
    std::string network = {};
    // A refusal's log record: this, the status, " - " and an excerpt of its text, at
    // `refused_level`; none when empty.
    std::string refused_log = {};
    log::Level refused_level = log::Level::Error;
    // Put before the reason when the caller reads the body and it could not be read ("Failed to
    // parse x response: "); when empty the body is not looked at.
    std::string unread = {};
    // The error of a refusal, from the transfer and its error text (after the log record);
    // classify_http_error when unset.
    std::function<CloudError(const Transfer&, std::string text)> refusal = {};
    std::string_view log_target = LOG_TARGET;
};

// The transfer's failure in the caller's texts; nothing when it succeeded (its body read to the
// end, when `unread` asks for it).
std::optional<CloudError> transfer_failure(const Transfer& t, const FailureTexts& texts);

} // namespace tobrel::cloud
