// Events from the back end to the page, and page scripts run for tests and benchmarks.
#include "shell/shell_internal.h"

#include "core/log.h"
#include "shell/bridge_script.h"

namespace tobrel::shell::detail {
namespace {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

} // namespace

void PageEvents::emit(std::string_view event, std::string payload_json) {
    if (!valid_event_name(event)) {
        log::warn(TARGET, "event with an invalid name not emitted: " + clip(event, 64));
        return;
    }
    shell_->deliver_event(event, std::move(payload_json));
}

void Shell::deliver_event(std::string_view event, std::string payload_json) {
    // The payload travels as a string and is parsed by the page, so a malformed payload can only
    // fail to parse, never run as script.
    std::string js = "window.__TOBREL_DELIVER__&&window.__TOBREL_DELIVER__(" + js_string_literal(b_.ipc_key) + "," +
                     js_string_literal(event) + "," + js_string_literal(payload_json) + ")";
    on_main([this, js = std::move(js)] {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

void Shell::run_page_script(std::string body, std::function<void(std::optional<std::string>)> done) {
    if (!view_) return done(std::nullopt);
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
                static_cast<std::function<void(std::optional<std::string>)>*>(p));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                g_clear_error(&err);
                return (*f)(std::nullopt);
            }
            char* json = jsc_value_to_json(v, 0);
            std::optional<std::string> out;
            if (json) out = json;
            else out = "null";
            g_free(json);
            g_object_unref(v);
            (*f)(std::move(out));
        },
        cb);
}

} // namespace tobrel::shell::detail
