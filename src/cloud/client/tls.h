#pragma once
// The TLS profile of every backend request, set in one place: TLS 1.3 and 1.2 only, fixed suites
// and key-exchange groups, peers verified against the roots built into the program (parsed once
// per process into one certificate store), never the system's store, files or directories.
#include "core/result.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel::cloud::tls {

inline constexpr const char* TLS13_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr const char* GROUPS = "X25519:P-256:P-384";

// Whether the TLS library takes the profile and the built-in roots (checked once per process);
// the library's description otherwise.
Result<void> check_profile();

// Applies the profile to one request's handle.
Result<void> configure(CURL* handle);

// Roots in the process's store.
std::size_t trusted_root_count();

#ifdef TOBREL_TEST_HOOKS
// Test builds only: trust one more root (PEM), for a server whose CA a test made.
Result<void> add_test_root(std::string_view pem);
#endif

} // namespace tobrel::cloud::tls
