#include "cloud/client/outcome.h"

namespace tobrel::cloud {

std::optional<CloudError> transfer_failure(const Transfer& t, const FailureTexts& texts) {
    if (t.failed_before_headers())
        return CloudError::network(texts.network + t.failure());
    if (!t.success()) {
        std::string text = t.error_text();
        if (!texts.refused_log.empty())
            log::write(texts.refused_level, texts.log_target,
                       texts.refused_log + std::to_string(t.status()) + " - " + log_excerpt(text));
        if (texts.refusal)
            return texts.refusal(t, std::move(text));
        return classify_http_error(t.status(), std::move(text));
    }
    if (!texts.unread.empty() && t.state() != Transfer::State::Done)
        return CloudError::unknown(texts.unread + t.failure());
    return std::nullopt;
}

} // namespace tobrel::cloud
