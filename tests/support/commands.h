#pragma once
// Calling commands by name through a dispatcher whose tasks run inline, as the command tests do.
#include "app/command_dispatcher.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tobrel::testing {

// The reply of one command; "no reply" as a failure when the dispatcher never answered.
inline app::Reply call_command(app::CommandDispatcher& d, const std::string& name, const std::string& args) {
    app::Reply out{false, "no reply", true};
    d.dispatch(app::Request{name, args, true, {}}, [&](app::Reply r) { out = std::move(r); });
    return out;
}

// The reply's JSON text; the test fails when the command failed.
inline std::string ok_body(app::CommandDispatcher& d, const std::string& name, const std::string& args) {
    app::Reply r = call_command(d, name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.substr(0, 200) << ": " << r.body;
    return r.body;
}

// The failure text; the test fails when the command succeeded.
inline std::string error_text(app::CommandDispatcher& d, const std::string& name, const std::string& args) {
    app::Reply r = call_command(d, name, args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.body.substr(0, 200);
    auto v = json::parse(r.body);
    return v && v->is_string() ? v->as_string() : r.body;
}

} // namespace tobrel::testing
