// Cloud errors: the classification of every status band and the display texts.
#include "cloud/client/errors.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using K = CloudErrorKind;

// Pins how an HTTP status and body become a CloudError, and how each error reads as text. The
// first test runs classify_http_error over a table of statuses and checks kind, display text and
// whether the status is kept. The second builds errors through the factory functions and fixes
// some of the numeric values of the kinds.
TEST(CloudErrors, ClassifyHttpError) {
    struct Case {
        std::uint16_t status;
        K kind;
        const char* display;
    };
    // The rows sit on both sides of each band edge: 399 and 400, 499 and 500, 599 and 600. Within
    // the 4xx band some statuses have a kind of their own, and 408 even leaves the client group
    // and counts as a network error; the rest, such as 402 or 422, fall back to Client.
    const Case cases[] = {
        {200, K::Unknown, "Unknown error: Unexpected HTTP 200: b"},
        {302, K::Unknown, "Unknown error: Unexpected HTTP 302: b"},
        {399, K::Unknown, "Unknown error: Unexpected HTTP 399: b"},
        {400, K::Client, "Client error (HTTP 400): b"},
        {401, K::PermissionDenied, "Permission denied (HTTP 401): b"},
        {402, K::Client, "Client error (HTTP 402): b"},
        {403, K::PermissionDenied, "Permission denied (HTTP 403): b"},
        {404, K::NotFound, "Not found (HTTP 404): b"},
        {405, K::Client, "Client error (HTTP 405): b"},
        {408, K::Network, "Network error: Request timeout (HTTP 408): b"},
        {409, K::Conflict, "Conflict (HTTP 409): b"},
        {410, K::Client, "Client error (HTTP 410): b"},
        {413, K::PayloadTooLarge, "Payload too large (HTTP 413): b"},
        {422, K::Client, "Client error (HTTP 422): b"},
        {429, K::RateLimited, "Rate limited (HTTP 429): b"},
        {499, K::Client, "Client error (HTTP 499): b"},
        {500, K::Server, "Server error (HTTP 500): b"},
        {501, K::Server, "Server error (HTTP 501): b"},
        {502, K::Server, "Server error (HTTP 502): b"},
        {503, K::Server, "Server error (HTTP 503): b"},
        {599, K::Server, "Server error (HTTP 599): b"},
        {600, K::Unknown, "Unknown error: Unexpected HTTP 600: b"},
    };
    for (const Case& c : cases) {
        const CloudError e = classify_http_error(c.status, "b");
        EXPECT_EQ(e.kind, c.kind) << c.status;
        EXPECT_EQ(e.to_string(), c.display) << c.status;
        // Network and Unknown errors carry no status field, even when a status caused them. For
        // 408 or 302 the number survives only inside the text, so callers must ask has_status()
        // before they read `status`.
        EXPECT_EQ(e.has_status(), e.kind != K::Network && e.kind != K::Unknown) << c.status;
        if (e.has_status()) {
            EXPECT_EQ(e.status, c.status);
        }
    }
    // The body is kept whole and unchanged, JSON and blanks included; an empty one ends the text.
    const std::string body = R"( {"code":"42703","message":"column boards.sort_key does not exist"} )";
    // `message` holds the bare body; the "Client error (HTTP 400): " prefix is added only by
    // to_string().
    EXPECT_EQ(classify_http_error(400, body).message, body);
    EXPECT_EQ(classify_http_error(408, "").to_string(), "Network error: Request timeout (HTTP 408): ");
    EXPECT_EQ(classify_http_error(404, "").to_string(), "Not found (HTTP 404): ");
}

TEST(CloudErrors, KindsAndDisplay) {
    // These numbers depend on the order of the enum. Inserting or moving a kind ahead of one of
    // them shifts its value and fails here.
    EXPECT_EQ(static_cast<int>(K::PermissionDenied), 0);
    EXPECT_EQ(static_cast<int>(K::SyncVersionConflict), 4);
    EXPECT_EQ(static_cast<int>(K::Unknown), 11);
    EXPECT_EQ(CloudError::sync_version_conflict(7, 9).to_string(),
              "Sync version conflict: expected=7, actual=9");
    // Versions are signed, and negative ones print as they are.
    EXPECT_EQ(CloudError::sync_version_conflict(-1, -20).to_string(),
              "Sync version conflict: expected=-1, actual=-20");
    // The text shows the code in its snake_case form, not the enumerator's name.
    EXPECT_EQ(CloudError::parent_refused(ParentCode::BoardParentCycle, "m").to_string(),
              "The cloud refused this board's parent (board_parent_cycle): m");
    EXPECT_EQ(CloudError::parent_refused(ParentCode::InvalidParentBoard, "m").to_string(),
              "The cloud refused this board's parent (invalid_parent_board): m");
    EXPECT_EQ(CloudError::board_not_found("b1").to_string(),
              "Board not found or access denied in the cloud: b1");
    EXPECT_EQ(CloudError::network("x").to_string(), "Network error: x");
    EXPECT_EQ(CloudError::unknown("x").to_string(), "Unknown error: x");
}
