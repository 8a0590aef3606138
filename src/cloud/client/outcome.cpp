/*
 * Sorts a finished transfer into the caller's error or nothing. The questions are asked in a fixed
 * order (no answer, refused status, unread body), the first that applies decides, and a function
 * the caller supplied goes before the shared wording.
 */
#include "cloud/client/outcome.h"

namespace tobrel::cloud {

std::optional<CloudError> unanswered_failure(const Transfer& t, const FailureTexts& texts) {
    if (!t.failed_before_headers())
        return std::nullopt;
    if (texts.unanswered)
        return texts.unanswered(t.failure());
    return CloudError::network(texts.network + t.failure());
}

std::function<CloudError(const std::string&)> telling(std::string message) {
    return [message = std::move(message)](const std::string&) { return CloudError::told(message); };
}

bool body_read(const Transfer& t) {
    return t.state() == Transfer::State::Done;
}

std::optional<CloudError> transfer_failure(const Transfer& t, const FailureTexts& texts) {
    if (auto unanswered = unanswered_failure(t, texts))
        return unanswered;
    if (!t.success()) {
        std::string text = t.error_text();
        // Logged before the text is moved into the error below.
        if (!texts.refused_log.empty())
            log::write(texts.refused_level, texts.log_target,
                       texts.refused_log + std::to_string(t.status()) + " - " + log_excerpt(text));
        if (texts.refusal)
            return texts.refusal(t, std::move(text));
        return classify_http_error(t.status(), std::move(text));
    }
    // With neither unread text set, a body that broke off gives no error here; the caller has to
    // look at the transfer's state itself.
    if ((texts.unread.empty() && !texts.unread_error) || body_read(t))
        return std::nullopt;
    if (texts.unread_error)
        return texts.unread_error(t.failure());
    return CloudError::unknown(texts.unread + t.failure());
}

} // namespace tobrel::cloud
