#pragma once
// Where a module sends events for the page (kebab-case names, JSON payloads). The shell provides
// the real sink; tests record what was emitted. Modules take this interface, never the shell.
#include <string>
#include <string_view>

namespace tobrel {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is a complete JSON text. May be called from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

} // namespace tobrel
