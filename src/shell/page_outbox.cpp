/*
 * Drains one queue of events and replies from its front, so they leave in the order they were
 * queued. Both `event` and `returned` run `pump`, which stops at an event while a call is in the
 * page.
 */
#include "shell/page_outbox.h"

namespace tobrel::shell {

void PageOutbox::event(PageEvent e) {
    waiting_.emplace_back(std::move(e));
    pump();
}

void PageOutbox::reply(std::function<void()> answer) {
    if (waiting_.empty())
        return answer();
    waiting_.emplace_back(std::move(answer));
}

void PageOutbox::returned() {
    in_page_ = false;
    pump();
}

void PageOutbox::pump() {
    while (!waiting_.empty()) {
        if (auto* answer = std::get_if<std::function<void()>>(&waiting_.front())) {
            // Sent after the events before it, so it reaches the page after them.
            auto fn = std::move(*answer);
            // Removed before it runs, so an answer that calls back into the outbox does not meet
            // itself again.
            waiting_.pop_front();
            fn();
            continue;
        }
        if (in_page_)
            return;
        std::vector<PageEvent> batch;
        while (!waiting_.empty() && batch.size() < max_batch_) {
            auto* e = std::get_if<PageEvent>(&waiting_.front());
            if (!e)
                break;
            batch.push_back(std::move(*e));
            waiting_.pop_front();
        }
        in_page_ = true;
        // No `returned()` follows a false result; with the flag left set, later events would wait
        // forever.
        if (!send_(std::move(batch)))
            in_page_ = false;
    }
}

} // namespace tobrel::shell
