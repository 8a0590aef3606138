#pragma once
// The seam between the shell (which carries requests from the page) and the command layer (which
// answers them). Nothing here knows GTK, so every command runs in tests without a window.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tobrel::app {

struct Request {
    std::string name;                           // "save_board", or "plugin:<plugin>|<command>"
    std::string body;                           // JSON text, or raw bytes when !body_is_json
    bool body_is_json = true;                   // false for byte commands (save_image, ...)
    std::map<std::string, std::string> headers; // lower-case names, e.g. "x-image-name"
};

struct Reply {
    bool ok = true;           // resolve (true) or reject (false) the page's promise
    std::string body;         // JSON text of the result or of the error, or raw bytes
    bool body_is_json = true; // false: the page receives an ArrayBuffer
};

// Called exactly once per request, from any thread; the shell moves it to the UI thread.
using ReplyFn = std::function<void(Reply)>;

// The largest request body a command's arguments can legally need, unless it says otherwise.
inline constexpr std::size_t DEFAULT_MAX_BODY = 1u << 20;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // The largest body the shell reads for `name` (any name, known or not); a larger one is
    // refused before it is read whole. Any thread.
    virtual std::size_t max_body(std::string_view name) const {
        (void)name;
        return DEFAULT_MAX_BODY;
    }
    // Called on the UI thread. Synchronous commands answer before returning; every other command
    // is started as a task and answers later.
    virtual void dispatch(Request request, ReplyFn reply) = 0;
};

} // namespace tobrel::app
