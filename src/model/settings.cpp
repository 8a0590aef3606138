/*
 * Connects the settings record to the JSON layer, for text and for parsed values.
 */
#include "model/settings.h"

namespace tobrel::model {

std::optional<BoardSettingsField> board_settings_field_from_name(std::string_view key) {
    const int i = json::field_index<BoardSettings>(key);
    if (i < 0)
        return std::nullopt;
    // The index becomes the enum value unchanged, so the enum must keep the record's field order.
    return static_cast<BoardSettingsField>(i);
}

bool deserialize_board_settings(json::TextReader& in, std::optional<BoardSettings>& out) {
    return json::read(in, out);
}

Result<std::optional<BoardSettings>> deserialize_board_settings(const json::Value& v) {
    return json::from_value<std::optional<BoardSettings>>(v);
}

} // namespace tobrel::model
