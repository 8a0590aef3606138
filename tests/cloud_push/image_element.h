#pragma once
// An image element of the push tests: only its id and image fields matter.
#include "model/element.h"

#include <optional>
#include <string>

namespace tobrel::testing {

inline model::ImageElement image(const std::string& id, std::string src,
                                 std::optional<std::string> thumb = std::nullopt) {
    model::ImageElement i;
    i.id = id;
    i.width = i.height = i.original_width = i.original_height = 100;
    i.src = std::move(src);
    i.thumbnail_src = std::move(thumb);
    return i;
}

} // namespace tobrel::testing
