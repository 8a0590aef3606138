#pragma once
// Values fixed when the program is built (see CMakeLists.txt beside this file).
#include <cstddef>
#include <string_view>
#include <vector>

namespace tobrel::cloud::built_in {

extern const char* const SUPABASE_URL;      // the deployment's backend base URL, or empty
extern const char* const SUPABASE_ANON_KEY; // its publishable key, or empty
extern const std::vector<std::string_view> SIGNED_URL_HOST_SUFFIXES; // object store, then backend
extern const std::size_t ROOT_COUNT;                                 // certificates in ROOTS_PEM
extern const std::string_view ROOTS_PEM; // the trusted roots, PEM, one after the other

} // namespace tobrel::cloud::built_in
