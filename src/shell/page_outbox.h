#pragma once
// What the back end sends the page, events and command replies, in the order it sent them. One
// call carrying events is in the page at a time; events that come meanwhile wait here and go
// together in one call when it returns, so a page that is busy (painting a frame, say) takes the
// cursor messages of that time in one script run instead of one message and run each. A reply
// sent after waiting events waits behind them.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tobrel::shell {

struct PageEvent {
    std::string name;
    std::string payload_json;
};

class PageOutbox {
public:
    // Hands `events` to the page; true when they are in it and `returned()` will follow.
    using Send = std::function<bool(std::vector<PageEvent>)>;
    explicit PageOutbox(Send send, std::size_t max_batch = 256)
        : send_(std::move(send)), max_batch_(max_batch) {}

    void event(PageEvent e);
    // `answer` sends the reply; it runs now unless events are waiting.
    void reply(std::function<void()> answer);
    // The call in the page has returned (or failed).
    void returned();

private:
    void pump();

    Send send_;
    std::size_t max_batch_;
    std::deque<std::variant<PageEvent, std::function<void()>>> waiting_;
    bool in_page_ = false;
};

} // namespace tobrel::shell
