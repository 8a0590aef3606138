// Events from the back end to the page, and page scripts run for tests and benchmarks.
#include "shell/shell_internal.h"

#include "core/log.h"
#include "shell/bridge_script.h"

namespace tobrel::shell::detail {
namespace {

bool valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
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

// One constant function body for every call, so the page compiles it once; the key, the names
// and the payloads are its arguments. Each payload travels as a string and is parsed by the page
// on its own: a malformed one only fails to parse, never runs as script, and the others of its
// call still arrive.
constexpr std::string_view DELIVER_BODY =
    "for (let i = 0; i < n; i++) try { window.__TOBREL_DELIVER__(k, e[i], p[i]); } catch (_) {}";

void Shell::deliver_event(std::string_view event, std::string payload_json) {
    // The page takes its arguments as UTF-8 strings without NUL bytes.
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
        log::warn(TARGET, "event " + clip(event, 64) + " with a payload that is not UTF-8 text not emitted");
        return;
    }
    on_main([this, e = PageEvent{std::string(event), std::move(payload_json)}]() mutable {
        outbox_.event(std::move(e));
    });
}

bool Shell::send_events(std::vector<PageEvent> events) {
    if (!view_ || events.empty())
        return false;
    GVariantBuilder names, payloads, args;
    g_variant_builder_init(&names, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_init(&payloads, G_VARIANT_TYPE_VARDICT);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string index = std::to_string(i);
        g_variant_builder_add(&names, "{sv}", index.c_str(), g_variant_new_string(events[i].name.c_str()));
        g_variant_builder_add(&payloads, "{sv}", index.c_str(),
                              g_variant_new_string(events[i].payload_json.c_str()));
    }
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(b_.ipc_key.c_str()));
    g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(static_cast<gint32>(events.size())));
    g_variant_builder_add(&args, "{sv}", "e", g_variant_builder_end(&names));
    g_variant_builder_add(&args, "{sv}", "p", g_variant_builder_end(&payloads));
    webkit_web_view_call_async_javascript_function(
        view_, DELIVER_BODY.data(), static_cast<gssize>(DELIVER_BODY.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer self) {
            GError* err = nullptr;
            if (JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err))
                g_object_unref(v);
            g_clear_error(&err);
            static_cast<Shell*>(self)->outbox_.returned();
        },
        this);
    return true;
}

void Shell::run_page_script(std::string body, std::function<void(std::optional<std::string>)> done) {
    if (!view_)
        return done(std::nullopt);
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
                static_cast<std::function<void(std::optional<std::string>)>*>(p));
            GError* err = nullptr;
            JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                g_clear_error(&err);
                return (*f)(std::nullopt);
            }
            char* json = jsc_value_to_json(v, 0);
            std::optional<std::string> out;
            if (json)
                out = json;
            else
                out = "null";
            g_free(json);
            g_object_unref(v);
            (*f)(std::move(out));
        },
        cb);
}

} // namespace tobrel::shell::detail
