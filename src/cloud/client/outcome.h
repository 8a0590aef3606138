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
    // The error when no response came, from the client's description, in place of the network
    // error (a service whose callers tell the user one sentence for any such failure).
    std::function<CloudError(const std::string& description)> unanswered = {};
    // A refusal's log record: this, the status, " - " and an excerpt of its text, at
    // `refused_level`; none when empty.
    std::string refused_log = {};
    log::Level refused_level = log::Level::Error;
    // Put before the reason when the caller reads the body and it could not be read ("Failed to
    // parse x response: "); when empty the body is not looked at.
    std::string unread = {};
    // The error of a reply whose body could not be read, from the client's description (empty when
    // it gave none), in place of `unread`'s; the body is looked at when either is set.
    std::function<CloudError(const std::string& description)> unread_error = {};
    // The error of a refusal, from the transfer and its error text (after the log record);
    // classify_http_error when unset.
    std::function<CloudError(const Transfer&, std::string text)> refusal = {};
    std::string_view log_target = LOG_TARGET;
};

// For `unanswered` or `unread_error`: the sentence `message`, told as it is, whatever the client's
// description.
std::function<CloudError(const std::string&)> telling(std::string message);

// The transfer's failure in the caller's texts; nothing when it succeeded (its body read to the
// end, when `unread` asks for it).
std::optional<CloudError> transfer_failure(const Transfer& t, const FailureTexts& texts);

// The first of those steps alone: the error when no response came. For a caller that reads a
// refusal itself, or a retry loop asking whether any answer came at all.
std::optional<CloudError> unanswered_failure(const Transfer& t, const FailureTexts& texts = {});

// Whether the reply's body was read to its end: a refusal whose body the caller looks into.
bool body_read(const Transfer& t);

} // namespace tobrel::cloud
