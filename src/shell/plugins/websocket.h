#pragma once
// Websocket client connections for the page, on libsoup. Every call is made on the thread of the
// main context that was the thread default when the object was created (the UI thread), and every
// callback arrives there too. Several connections may be open at once; `close_all` ends them when
// the page goes away.
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tobrel::shell::plugins::websocket {

enum class MessageType { Text, Binary, Ping, Pong, Close };

struct Message {
    MessageType type = MessageType::Text;
    std::string data;        // text, or bytes for Binary/Ping/Pong
    std::optional<int> code; // Close only; none when the peer gave no code
    std::string reason;      // Close only
};

using ConnectionId = std::uint64_t;
// Receives every incoming message of one connection; the last one is always a Close.
using Listener = std::function<void(ConnectionId, const Message&)>;

class Connections {
public:
    Connections();
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // `url` is ws:// or wss://; `headers` go with the opening handshake. `done` gets the new
    // connection's id or the reason it failed.
    void connect(const std::string& url, const std::map<std::string, std::string>& headers, Listener listener,
                 std::function<void(Result<ConnectionId>)> done);
    // Text and Binary are sent; Close closes with its code (1000 when none) and reason.
    Result<void> send(ConnectionId id, const Message& message);
    // Ends every open and pending connection without delivering anything further.
    void close_all();
    std::size_t open_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tobrel::shell::plugins::websocket
