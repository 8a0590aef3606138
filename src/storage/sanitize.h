#pragma once
// Repairs a saved board silently where it can (over-long texts, too many to-do items, indents,
// unusable colours) and refuses it where it cannot (geometry, markup characters, references).
#include "core/result.h"
#include "model/element.h"

#include <string>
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

// For values that come from elsewhere (the cloud): a later save of the board must never be
// refused for a field the user did not type. Markup characters become look-alike quotes,
// over-long names are cut at a character, NULs are dropped and an empty name becomes "Untitled".
std::string savable_board_name(std::string name);
// Repairs what validation would refuse: geometry clamped into range, markup characters in
// checked texts replaced, unusable link targets and connector colours or styles dropped,
// endpoints with unusable ids or anchors freed. Afterwards `validate_element` passes.
void make_element_savable(model::Element& element);

} // namespace tobrel::storage
