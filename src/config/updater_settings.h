#pragma once
// The updater's settings: the one manifest endpoint and the public key that update packages must
// be signed with. Both are deployment values given when the application is built
// (TOBREL_UPDATE_HOST, TOBREL_UPDATE_PUBKEY); nothing here is secret.
#include <string>
#include <vector>

namespace tobrel::config {

inline constexpr const char* UPDATE_MANIFEST_PATH = "/releases/latest.json";

struct UpdaterSettings {
    std::vector<std::string> endpoints; // one https address; empty when no update host is configured
    std::string pubkey;                 // base64 text of a minisign public-key file
    std::string windows_install_mode = "passive";
};

// The settings this build was configured with.
UpdaterSettings updater_settings();

} // namespace tobrel::config
