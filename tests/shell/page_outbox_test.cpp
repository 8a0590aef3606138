/*
 * Runs short scripts of events, replies and returning calls through a PageOutbox and compares what
 * it sends, in order. Both callbacks write to the same list, so the order between event calls and
 * replies is checked as well.
 */
#include "shell/page_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrel::shell {
namespace {

struct OutboxCase {
    const char* name;
    std::vector<std::string>
        steps; // "e:name" an event, "r:name" a reply, "returned" the call in the page returned
    std::vector<std::string> sent; // "[a b]" one call with events a and b, "r:name" a reply sent
    bool page = true;              // whether there is a page to take calls
    std::size_t max_batch = 256;
};

TEST(PageOutbox, KeepsTheBackEndsOrderAndGathersWhatComesWhileACallIsInThePage) {
    // In the first case "a" goes at once, "b" and "c" wait, and the return sends them together;
    // "d" then waits behind that call and is not in the expected list. With a batch of 2, three
    // waiting events need two returns.
    const std::vector<OutboxCase> cases = {
        {"an event goes at once; those during its call go together when it returns",
         {"e:a", "e:b", "e:c", "returned", "e:d"},
         {"[a]", "[b c]"}},
        {"nothing waiting: a reply goes at once, even while a call is in the page",
         {"e:a", "r:x", "returned", "e:b"},
         {"[a]", "r:x", "[b]"}},
        {"a reply after waiting events waits behind them; events after it go in a call of their own",
         {"e:a", "e:b", "r:x", "e:c", "returned", "returned"},
         {"[a]", "[b]", "r:x", "[c]"}},
        {"a call carries at most the batch's size",
         {"e:a", "e:b", "e:c", "e:d", "returned", "returned"},
         {"[a]", "[b c]", "[d]"},
         true,
         2},
        {"without a page events are dropped and replies still go",
         {"e:a", "e:b", "r:x"},
         {"[a]", "[b]", "r:x"},
         false},
    };
    for (const OutboxCase& c : cases) {
        std::vector<std::string> sent;
        PageOutbox box(
            [&](std::vector<PageEvent> events) {
                std::string call = "[";
                for (const PageEvent& e : events)
                    call += (call.size() > 1 ? " " : "") + e.name;
                sent.push_back(call + "]");
                // False means the page took no call, so the box has none to wait for: in the last
                // case "b" goes at once without a "returned".
                return c.page;
            },
            c.max_batch);
        // A reply captures its step by copy, since the box may run it in a later step.
        for (const std::string& step : c.steps) {
            if (step == "returned")
                box.returned();
            else if (step.starts_with("e:"))
                box.event({step.substr(2), "1"});
            else
                box.reply([&sent, step] { sent.push_back(step); });
        }
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

} // namespace
} // namespace tobrel::shell
