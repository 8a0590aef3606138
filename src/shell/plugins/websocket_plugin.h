#pragma once
// The page's side of the websocket connections: websocket|connect {url, headers?} answers the
// connection id; websocket|send {id, message: {type "Text"|"Binary"|"Close", data}}; every incoming
// message reaches the page as the event "websocket-message" {id, message: {type, data}}, Binary
// data as a list of byte values and Close data as {code, reason} (null when the peer gave no code).
// Connections go only to the configured backend's realtime address, and the page cannot set the
// handshake's Origin, Cookie or Host, nor any header with a control character. UI thread only.
#include "app/dispatch.h"
#include "core/events.h"
#include "shell/plugins/host.h"
#include "shell/plugins/websocket.h"

#include <string>

namespace tobrel::shell::plugins {

inline constexpr const char* WEBSOCKET_MESSAGE_EVENT = "websocket-message";

class WebSocketPlugin {
public:
    // `realtime_address`: the one address connections may go to (config::realtime_address); none
    // when empty.
    WebSocketPlugin(EventSink& events, std::string realtime_address)
        : events_(events), allowed_(std::move(realtime_address)) {}
    void connect(const app::Request& request, app::ReplyFn reply);
    app::Reply send(const app::Request& request);
    // The page went away (reload or close): its connections end with it.
    void page_unloaded() { connections_.close_all(); }
    std::size_t open_count() const { return connections_.open_count(); }

private:
    EventSink& events_;
    std::string allowed_;
    websocket::Connections connections_;
};

// The websocket plugin commands; the connections are made at the first call.
std::shared_ptr<Plugin> make_websocket_plugin(std::shared_ptr<Host> host);

} // namespace tobrel::shell::plugins
