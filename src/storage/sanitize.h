#pragma once
// Repairs a saved board silently where it can (over-long texts, too many to-do items, indents,
// unusable colours) and refuses it where it cannot (geometry, markup characters, references).
#include "core/result.h"
#include "model/element.h"

#include <string_view>

namespace tobrel::model {
struct BoardSettings;
}

namespace tobrel::storage {

void sanitize_element(model::Element& element);
Result<void> validate_element(const model::Element& element);
Result<void> validate_element_geometry(std::string_view id, double x, double y, double width, double height,
                                       double rotation);
// Removes settings colours that are not "#" and 3, 6 or 8 hex digits.
void drop_invalid_setting_colors(model::BoardSettings& settings);

} // namespace tobrel::storage
