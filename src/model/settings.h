#pragma once
// A board's own display settings: background colours per theme and default note and to-do
// colours. The colour texts are kept as given; the store judges whether they are colours.
#include "core/result.h"
#include "json/record.h"

#include <optional>
#include <string>
#include <string_view>

namespace tobrel::model {

struct BackgroundColors {
    std::optional<std::string> light;
    std::optional<std::string> dark;
    bool operator==(const BackgroundColors&) const = default;
};

// Every field is optional; settings with none present are still settings (written as {}).
struct BoardSettings {
    std::optional<BackgroundColors> background_color;
    std::optional<std::string> default_note_color;
    std::optional<std::string> default_todo_color;
    bool operator==(const BoardSettings&) const = default;
};

// clang-format off
constexpr auto json_record(json::Of<BackgroundColors>) {
    using namespace json::describe;
    return record<BackgroundColors>("struct BackgroundColors",
        //    key      member                    rule      array form
        field("light", &BackgroundColors::light, optional, needs_value),
        field("dark",  &BackgroundColors::dark,  optional, needs_value));
}

constexpr auto json_record(json::Of<BoardSettings>) {
    using namespace json::describe;
    return record<BoardSettings>("struct BoardSettings",
        //    key                 member                             rule      array form
        field("backgroundColor",  &BoardSettings::background_color,  optional, needs_value),
        field("defaultNoteColor", &BoardSettings::default_note_color, optional, needs_value),
        field("defaultTodoColor", &BoardSettings::default_todo_color, optional, needs_value));
}
// clang-format on

enum class BoardSettingsField { BackgroundColor, DefaultNoteColor, DefaultTodoColor };
std::optional<BoardSettingsField> board_settings_field_from_name(std::string_view key);

// A `settings` value: null is no settings.
bool deserialize_board_settings(json::TextReader& in, std::optional<BoardSettings>& out);
Result<std::optional<BoardSettings>> deserialize_board_settings(const json::Value& v);

} // namespace tobrel::model
