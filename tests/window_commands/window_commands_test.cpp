/*
 * Checks the JSON reply on whether pinning a window is supported, as a table of environments and
 * expected texts. A lambda stands in for the process environment, so the real session has no
 * influence. Either variable is enough for a refusal: a session type equal to wayland after
 * trimming and ignoring case, or a display name that is not blank.
 */
#include "window_commands/window_commands.h"

#include <gtest/gtest.h>

#include <map>

namespace tobrel::window_commands {
namespace {

TEST(WindowPinSupport, FollowsTheSessionType) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* reply;
    };
    const char* yes = R"({"supported":true,"reason":null})";
    const char* no = R"({"supported":false,"reason":"wayland"})";
    const std::vector<Case> cases = {
        {{}, yes},
        {{{"XDG_SESSION_TYPE", " Wayland "}}, no},
        {{{"XDG_SESSION_TYPE", "\t\xE2\x80\x83wayland\n"}}, no}, // Unicode white space (em space)
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, no},
        {{{"WAYLAND_DISPLAY", "   "}}, yes},
        {{{"XDG_SESSION_TYPE", "x11"}}, yes},
        {{{"XDG_SESSION_TYPE", "waylandx"}}, yes},
        {{{"XDG_SESSION_TYPE", "wayland\xff"}}, yes}, // not UTF-8: counts as unset
        {{{"WAYLAND_DISPLAY", "\xff"}}, yes},
    };
    for (const auto& c : cases) {
        // An absent name gives no value, which differs from a blank one. The lambda refers to c
        // and is used within the same round.
        EnvGet env = [&](const char* n) -> std::optional<std::string> {
            auto it = c.env.find(n);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(*json::to_text(get_window_pin_support(env)), c.reply) << testing::PrintToString(c.env);
    }
}

} // namespace
} // namespace tobrel::window_commands
