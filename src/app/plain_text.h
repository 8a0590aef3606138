#pragma once
// The command boundary of the cloud bodies: below it an error is a CloudError (its kind, status
// and code kept for the callers that react to them); the page receives its plain text.
#include "cloud/client/errors.h"
#include "core/result.h"

#include <utility>

namespace tobrel::app {

template <typename T> Result<T> plain_text(cloud::CloudResult<T> r) {
    if (!r)
        return fail(r.error().to_string());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(r).value();
}

} // namespace tobrel::app
