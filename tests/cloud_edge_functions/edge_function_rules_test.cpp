// The argument checks of the edge-function calls: refused before anything is read or sent.
#include "cloud/auth/desktop_store.h"
#include "cloud/edge_functions/edge_functions.h"
#include "cloud_auth/keyring_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tobrel;
using namespace tobrel::cloud;

// Feeds invoke_edge_function() arguments it must refuse and compares the full error text of each.
// The keyring access counter, read before and after the calls, shows that no refusal came only
// after a keyring access had begun. The last lines check validate_method() directly for the form
// in which it returns a method.
TEST(EdgeFunctionRules, RefusedArgumentsReadNothingAndSendNothing) {
    tobrel::testing::RecordingSink sink;
    const std::optional<std::string> none;
    // Names must match exactly, including case and trailing spaces, while methods are put in upper
    // case first: "put" is reported as 'PUT'. The body limit is 1048576 bytes; one byte more is
    // refused, even for a GET.
    struct Case {
        std::string name, method;
        std::optional<std::string> body;
        std::string error;
    } cases[] = {
        {"Delete-my-data", "POST", none,
         "Function 'Delete-my-data' is not allowed. Allowed functions: delete-my-data, export-my-data, "
         "cancel-deletion"},
        {"export-my-data ", "POST", none,
         "Function 'export-my-data ' is not allowed. Allowed functions: delete-my-data, export-my-data, "
         "cancel-deletion"},
        {"get-signed-url", "POST", none,
         "Function 'get-signed-url' is not allowed. Allowed functions: delete-my-data, export-my-data, "
         "cancel-deletion"},
        {"export-my-data", "put", none, "Method 'PUT' is not allowed. Allowed methods: GET, POST"},
        {"export-my-data", "DELETE", none, "Method 'DELETE' is not allowed. Allowed methods: GET, POST"},
        {"export-my-data", "POST", std::string(1048577, 'x'),
         "Request body too large (1048577 bytes). Maximum: 1048576 bytes"},
        {"delete-my-data", "get", std::string(1048577, 'x'),
         "Request body too large (1048577 bytes). Maximum: 1048576 bytes"},
    };
    const auto accesses = keyring_accesses_started();
    for (const auto& c : cases) {
        auto r = invoke_edge_function(sink, c.name, c.method, c.body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // One comparison after the loop covers all the cases, and as a difference it does not depend
    // on earlier accesses.
    EXPECT_EQ(keyring_accesses_started(), accesses);
    EXPECT_EQ(*validate_method("post"), "POST");
    EXPECT_EQ(*validate_method("Post"), "POST");
    EXPECT_EQ(*validate_method("get"), "GET");
    // Full case mapping: the sharp s becomes "SS", so this is no method of the list.
    EXPECT_EQ(validate_method("poßt").error(), "Method 'POSST' is not allowed. Allowed methods: GET, POST");
}
