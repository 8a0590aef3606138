// Bodies of the two window commands.
#include "app/binding.h"
#include "window_commands/window_commands.h"

TOBREL_BIND_COMMANDS(window_commands) {
    using tobrel::Result;
    using tobrel::app::Context;
    namespace wc = tobrel::window_commands;
    commands.bind("get_window_pin_support", [](const Context&) -> Result<wc::WindowPinSupport> {
        return wc::get_window_pin_support();
    });
    // The setter's result is not used, so the body answers with an empty success once the call
    // returns. Both commands here run without guarded or the context.
    commands.bind("set_back_button_active", [](const Context&, bool active) -> Result<void> {
        wc::set_back_button_active(active);
        return {};
    });
}
