// The shell with a small dispatcher of transport commands, for the bridge's end-to-end tests and
// the benchmark: raw bodies and headers, byte replies, slow and quick tasks, events, a body that
// throws. The shell, its scheme, bridge and runtime are the application's own.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/app_context.h"
#include "core/runtime.h"
#include "shell/plugins/register.h"
#include "shell/shell.h"

namespace {

using tobrel::app::Reply;
using tobrel::app::ReplyFn;
using tobrel::app::Request;

std::string sha256_hex(const std::string& bytes) {
    gchar* h = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
    std::string out = h;
    g_free(h);
    return out;
}

// The longest time the UI thread went without running a 2 ms timer, since the last reading.
struct GapProbe {
    gint64 last = 0;
    gint64 longest = 0;
    static gboolean tick(gpointer p) {
        auto* g = static_cast<GapProbe*>(p);
        const gint64 now = g_get_monotonic_time();
        if (g->last)
            g->longest = std::max(g->longest, now - g->last);
        g->last = now;
        return G_SOURCE_CONTINUE;
    }
    double take_ms() {
        tick(this);
        const double ms = static_cast<double>(longest) / 1000.0;
        longest = 0;
        return ms;
    }
};
GapProbe GAPS;

class TransportDispatcher final : public tobrel::app::Dispatcher {
public:
    explicit TransportDispatcher(tobrel::shell::AppHandle& app) : app_(app) {}

    // The byte command takes what the application's image commands take; the echo enough text
    // for a reply of several parts.
    std::size_t max_body(std::string_view name) const override {
        if (name == "echo_bytes")
            return std::size_t{72} << 20;
        if (name == "echo")
            return std::size_t{16} << 20;
        return tobrel::app::DEFAULT_MAX_BODY;
    }

    void dispatch(Request req, ReplyFn reply) override {
        const std::string name = req.name;
        if (name == "ui_gap") { // on the UI thread: the longest gap since the last call, in ms
            reply({true, nlohmann::json(GAPS.take_ms()).dump(), true});
            return;
        }
        if (name == "emit") { // on the UI thread, like the synchronous commands
            auto args = nlohmann::json::parse(req.body);
            const std::string event = args.at("event").get<std::string>();
            if (!args.contains("raw")) {
                app_.events().emit(event, args.at("payload").dump());
            } else {
                // Payload texts as they are, a list of byte values standing for bytes that are not text.
                for (const auto& r : args.at("raw")) {
                    std::string text;
                    if (r.is_string())
                        text = r.get<std::string>();
                    else
                        for (const auto& b : r)
                            text.push_back(static_cast<char>(b.get<int>()));
                    app_.events().emit(event, std::move(text));
                }
            }
            reply({true, "null", true});
            return;
        }
        if (name != "echo" && name != "echo_bytes" && name != "make_bytes" && name != "sleep_ms" &&
            name != "now" && name != "throw") {
            reply({false, nlohmann::json("Command " + name + " not found").dump(), true});
            return;
        }
        tobrel::runtime::spawn([req = std::move(req), reply = std::move(reply)] {
            if (req.name == "echo")
                return reply({true, req.body, true});
            if (req.name == "now")
                return reply({true, "\"fast\"", true});
            if (req.name == "throw")
                throw std::runtime_error("body failed");
            if (req.name == "sleep_ms") {
                auto ms = nlohmann::json::parse(req.body).at("ms").get<int>();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return reply({true, "\"slow\"", true});
            }
            if (req.name == "make_bytes") {
                auto size = nlohmann::json::parse(req.body).at("size").get<std::size_t>();
                std::string bytes(size, '\0');
                for (std::size_t i = 0; i < size; ++i)
                    bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
                return reply({true, std::move(bytes), false});
            }
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [k, v] : req.headers)
                if (k.starts_with("x-"))
                    headers[k] = v;
            reply({true,
                   nlohmann::json{{"sha256", sha256_hex(req.body)},
                                  {"size", req.body.size()},
                                  {"isJson", req.body_is_json},
                                  {"headers", headers}}
                       .dump(),
                   true});
        });
    }

private:
    tobrel::shell::AppHandle& app_;
};

} // namespace

int main() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    tobrel::shell::Builder builder;
    tobrel::shell::plugins::install_plugins(builder);
    builder.make_dispatcher = [](tobrel::shell::AppHandle& app) -> std::unique_ptr<tobrel::app::Dispatcher> {
        return std::make_unique<TransportDispatcher>(app);
    };
    builder.setup = [](tobrel::shell::AppHandle& app) -> std::optional<std::string> {
        // The scripts as injected, for the test that checks the policy's hash sources.
        if (const char* out = std::getenv("TOBREL_E2E_SCRIPTS_OUT")) {
            nlohmann::json list = app.injected_scripts();
            std::ofstream(out, std::ios::binary) << list.dump();
        }
        app.window("main")->show();
        g_timeout_add(2, &GapProbe::tick, &GAPS);
        return std::nullopt;
    };
    return tobrel::shell::run(std::move(builder), tobrel::config::build_app_context());
}
