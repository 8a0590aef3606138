// Feeds arbitrary bytes to the .env reader against a private environment: it must never crash or
// hang, and every value it sets is a UTF-8 text of an allowed key.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "shell/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, std::string> vars{{"HOME", "/home/u"}, {"TOBREL_SET", "x"}};
    tobrel::shell::EnvAccess env{[&](const std::string& k) -> std::optional<std::string> {
                                     auto it = vars.find(k);
                                     if (it == vars.end())
                                         return std::nullopt;
                                     return it->second;
                                 },
                                 [&](const std::string& k, const std::string& v) {
                                     if (!tobrel::shell::dotenv_key_allowed(k))
                                         std::abort();
                                     if (!g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr))
                                         std::abort();
                                     vars[k] = v;
                                 }};
    (void)tobrel::shell::apply_dotenv(std::string_view(reinterpret_cast<const char*>(data), size), env);
    if (vars["TOBREL_SET"] != "x")
        std::abort(); // a pre-set variable always wins
    return 0;
}
