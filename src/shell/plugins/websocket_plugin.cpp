/*
 * Turns the page's JSON commands into calls on the websocket connections, and incoming messages
 * back into JSON events. A command's body is parsed and checked field by field, and a failed check
 * is answered with an error before any connection is touched. Messages travel the other way
 * through the listener that connect hands over, which passes them to the event sink. Both commands
 * work on one WebSocketPlugin kept in the shared Host.
 */
#include "shell/plugins/websocket_plugin.h"

#include "config/app_context.h"
#include "core/ascii.h"
#include "shell/plugins/reply.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;
using websocket::Message;
using websocket::MessageType;

const char* type_name(MessageType t) {
    switch (t) {
    case MessageType::Text:
        return "Text";
    case MessageType::Binary:
        return "Binary";
    case MessageType::Ping:
        return "Ping";
    case MessageType::Pong:
        return "Pong";
    case MessageType::Close:
        return "Close";
    }
    return "Text";
}

// Read as unsigned char, so byte 0xff becomes 255; a signed char would give -1, which is no byte
// value to the page.
json bytes_json(const std::string& data) {
    json list = json::array();
    for (unsigned char c : data)
        list.push_back(static_cast<int>(c));
    return list;
}

json message_json(const Message& m) {
    json data;
    switch (m.type) {
    case MessageType::Text:
        data = m.data;
        break;
    case MessageType::Close:
        // Each pair becomes a member of one object. Without a code the whole value is null and the
        // reason is dropped.
        data = m.code ? json{{"code", *m.code}, {"reason", m.reason}} : json(nullptr);
        break;
    default:
        data = bytes_json(m.data);
    }
    return {{"type", type_name(m.type)}, {"data", std::move(data)}};
}

Result<json> parse_args(const app::Request& request) {
    // An empty body counts as {}, so the caller's check names the missing field. The last argument
    // turns exceptions off: malformed text gives a discarded value, refused below along with valid
    // JSON that is no object, such as [1].
    auto args = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        return fail("invalid args for command " + request.name);
    return args;
}

// The handshake headers the browser side owns: a page that set them could pose as another site
// or carry another site's cookies.
bool forbidden_header(const std::string& name) {
    return ascii::equal_ignoring_case(name, "origin") || ascii::equal_ignoring_case(name, "cookie") ||
           ascii::equal_ignoring_case(name, "host");
}

// A line break in a header would end it and start another. The unsigned type matters: as signed
// chars, UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

void WebSocketPlugin::connect(const app::Request& request, app::ReplyFn reply) {
    auto args = parse_args(request);
    if (!args.ok())
        return reply(reply_error(args.error()));
    if (!args->contains("url") || !(*args)["url"].is_string()) {
        return reply(reply_error("invalid args `url` for command `connect`: expected a string"));
    }
    std::map<std::string, std::string> headers;
    // Headers as an object or a list of [name, value] pairs, at the top or inside "config".
    const json* h = nullptr;
    // A `headers` at the top wins even when it is null, and the one in `config` is then not looked
    // at.
    if (args->contains("headers"))
        h = &(*args)["headers"];
    else if (args->contains("config") && (*args)["config"].is_object() &&
             (*args)["config"].contains("headers"))
        h = &(*args)["config"]["headers"];
    if (h != nullptr && !h->is_null()) {
        if (h->is_object()) {
            for (const auto& [k, v] : h->items()) {
                if (!v.is_string())
                    return reply(reply_error("invalid args `headers` for command `connect`"));
                headers[k] = v.get<std::string>();
            }
        } else if (h->is_array()) {
            for (const auto& pair : *h) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                    return reply(reply_error("invalid args `headers` for command `connect`"));
                }
                // A name given twice keeps its last value: [["A","1"],["A","2"]] sends A: 2. Names
                // differing only in case stay separate entries.
                headers[pair[0].get<std::string>()] = pair[1].get<std::string>();
            }
        } else {
            return reply(reply_error("invalid args `headers` for command `connect`"));
        }
    }
    const std::string url = (*args)["url"].get<std::string>();
    if (!config::realtime_url_allowed(url, allowed_))
        return reply(reply_error("websocket address not allowed"));
    // Checked after both forms are gathered, so one loop covers them.
    for (const auto& [name, value] : headers) {
        if (forbidden_header(name) || has_control(name) || has_control(value)) {
            return reply(
                reply_error("invalid args `headers` for command `connect`: the header " +
                            (has_control(name) ? std::string("name with a control character") : name) +
                            " cannot be set"));
        }
    }
    // The listener holds the sink's address and not `this`, so the sink has to outlive the
    // connections.
    EventSink* events = &events_;
    connections_.connect(
        url, headers,
        [events](websocket::ConnectionId id, const Message& m) {
            events->emit(WEBSOCKET_MESSAGE_EVENT, json{{"id", id}, {"message", message_json(m)}}.dump());
        },
        [reply = std::move(reply)](Result<websocket::ConnectionId> r) {
            if (!r.ok())
                return reply(reply_error(r.error()));
            reply(reply_json(std::to_string(*r)));
        });
}

app::Reply WebSocketPlugin::send(const app::Request& request) {
    auto args = parse_args(request);
    if (!args.ok())
        return reply_error(args.error());
    if (!args->contains("id") || !(*args)["id"].is_number_unsigned()) {
        return reply_error("invalid args `id` for command `send`: expected a connection id");
    }
    // On a mutable json object, [] adds a missing key as null, so a request without `message`
    // fails the object check below.
    const json& m = (*args)["message"];
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) {
        return reply_error("invalid args `message` for command `send`: expected {type, data}");
    }
    const std::string type = m["type"];
    Message out;
    // Missing data becomes null. Text and Binary then match no branch and are refused, while Close
    // goes through without code or reason.
    const json data = m.contains("data") ? m["data"] : json(nullptr);
    if (type == "Text" && data.is_string()) {
        out.type = MessageType::Text;
        out.data = data.get<std::string>();
    } else if (type == "Binary" && data.is_array()) {
        out.type = MessageType::Binary;
        out.data.reserve(data.size());
        for (const auto& b : data) {
            if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
                return reply_error(
                    "invalid args `message` for command `send`: bytes are numbers from 0 to 255");
            }
            out.data.push_back(static_cast<char>(b.get<unsigned>()));
        }
    } else if (type == "Close") {
        out.type = MessageType::Close;
        if (data.is_object()) {
            if (data.contains("code") && data["code"].is_number_unsigned())
                out.code = data["code"].get<int>();
            if (data.contains("reason") && data["reason"].is_string())
                out.reason = data["reason"];
        }
        // Of the codes, 1000 and 3000 to 4999 pass, so 1001 and 5000 are refused. No code at all
        // passes too, and the connection then closes with 1000.
        if (out.code && *out.code != 1000 && (*out.code < 3000 || *out.code > 4999)) {
            return reply_error("invalid args `message` for command `send`: close code " +
                               std::to_string(*out.code) + " cannot be sent");
        }
    } else {
        return reply_error("invalid args `message` for command `send`: unsupported message type " + type);
    }
    auto sent = connections_.send((*args)["id"].get<websocket::ConnectionId>(), out);
    if (!sent.ok())
        return reply_error(sent.error());
    return reply_json("null");
}

namespace {

class WebSocketCommands final : public Plugin {
public:
    explicit WebSocketCommands(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    // send answers on the spot, while connect takes the reply along, to be called once there is an
    // outcome.
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "connect")
            return sockets(app).connect(r.request, std::move(reply));
        if (r.command == "send")
            return reply(sockets(app).send(r.request));
        reply(not_found(r));
    }

private:
    // The allowed address is read from the context when the object is made and stays fixed for
    // that object's life.
    WebSocketPlugin& sockets(AppHandle& app) {
        if (!host_->websocket)
            host_->websocket = std::make_unique<WebSocketPlugin>(
                app.events(), config::realtime_address(app.context().security.backend_base));
        return *host_->websocket;
    }
    std::shared_ptr<Host> host_;
};

} // namespace

std::shared_ptr<Plugin> make_websocket_plugin(std::shared_ptr<Host> host) {
    return std::make_shared<WebSocketCommands>(std::move(host));
}

} // namespace tobrel::shell::plugins
