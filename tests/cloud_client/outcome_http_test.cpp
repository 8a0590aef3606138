// How a finished transfer's outcome is sorted, against the stand-in and a port nobody listens on:
// each step of transfer_failure alone, and the caller's own errors in place of the shared ones.
#include "cloud/client/outcome.h"
#include "cloud_client/standin_account.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace tobrel::cloud;
using namespace tobrel::testing;

namespace {

// A loopback port that was free a moment ago, so nothing answers there.
std::string closed_base_url() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

std::unique_ptr<Transfer> get(const Account& a, const std::string& base, const std::string& path,
                              std::size_t body_max = SUCCESS_BODY_MAX) {
    HttpRequest request;
    request.url = base + path;
    set_apikey_header(request, a.config.anon_key);
    request.bearer(a.token());
    auto t = std::make_unique<Transfer>(a.config, std::move(request));
    t->success_body_max = body_max;
    perform(*t);
    return t;
}

CloudError told(const std::string& text) {
    return CloudError::told(text);
}

} // namespace

TEST(TransferOutcome, EachStepInTheCallersTexts) {
    Account a = make_account();
    const std::string boards = "/rest/v1/boards?select=id";
    const FailureTexts own{
        .network = "listing: ",
        .unanswered =
            [](const std::string& d) { return told("unanswered(" + std::to_string(!d.empty()) + ")"); },
        .unread_error =
            [](const std::string& d) { return told("unread(" + std::to_string(!d.empty()) + ")"); },
        .refusal = [](const Transfer& t,
                      std::string) { return told("refused " + std::to_string(t.status())); },
    };
    const struct {
        const char* name;
        std::unique_ptr<Transfer> t;
        bool unanswered;                    // unanswered_failure finds it
        bool read;                          // body_read
        std::optional<std::string> shared;  // transfer_failure with only the prefixes
        std::optional<std::string> callers; // with the caller's own errors
    } cases[] = {
        {"no response", get(a, closed_base_url(), boards), true, false,
         "Network error: listing: ", "unanswered(1)"},
        {"refused", get(a, a.config.base_url, "/rest/v1/no_such_table?select=id"), false, true,
         "Not found (HTTP 404): ", "refused 404"},
        {"cut short", get(a, a.config.base_url, boards, 1), false, false,
         "Unknown error: unread: ", "unread(1)"},
        {"whole", get(a, a.config.base_url, boards), false, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unanswered_failure(*c.t).has_value(), c.unanswered);
        EXPECT_EQ(body_read(*c.t), c.read);
        auto shared = transfer_failure(*c.t, {.network = "listing: ", .unread = "unread: "});
        ASSERT_EQ(shared.has_value(), c.shared.has_value()) << (shared ? shared->to_string() : "");
        if (shared)
            EXPECT_EQ(shared->to_string().rfind(*c.shared, 0), 0u) << shared->to_string();
        auto callers = transfer_failure(*c.t, own);
        ASSERT_EQ(callers.has_value(), c.callers.has_value());
        if (callers)
            EXPECT_EQ(callers->to_string(), *c.callers);
        // Without a text for it, an unread body is not looked at.
        EXPECT_EQ(transfer_failure(*c.t, {}).has_value(), c.unanswered || !c.t->success());
    }
}
