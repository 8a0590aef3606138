#pragma once
// Bodies of the two window commands. Both run on the UI thread and only read the environment.
#include <functional>
#include <optional>
#include <string>

#include "json/record.h"

namespace tobrel::window_commands {

// The reply of get_window_pin_support: {"supported":bool,"reason":null|"wayland"}, in this order.
struct WindowPinSupport {
    bool supported = true;
    std::optional<std::string> reason;
};
constexpr auto json_record(json::Of<WindowPinSupport>) {
    using namespace json::describe;
    return record<WindowPinSupport>(
        "struct WindowPinSupport", field("supported", &WindowPinSupport::supported, required, needs_value),
        field("reason", &WindowPinSupport::reason, optional_written_null, needs_value));
}

using EnvGet = std::function<std::optional<std::string>(const char*)>;
EnvGet process_env_get();

// True when the desktop runs Wayland: XDG_SESSION_TYPE is "wayland" (any ASCII case, surrounding
// Unicode white space ignored), or WAYLAND_DISPLAY is not blank. A value that is not UTF-8 counts
// as unset. Read afresh on every call.
bool session_is_wayland(const EnvGet& env);

WindowPinSupport get_window_pin_support(const EnvGet& env = process_env_get());

// set_back_button_active: the value is checked by the argument reader and then dropped; on the
// desktop there is no back button. The reply is null.
void set_back_button_active(bool active);

} // namespace tobrel::window_commands
