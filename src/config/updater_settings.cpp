/*
 * Builds the updater's settings from two build-time macros that fall back to empty text; without a
 * host the endpoint list stays empty.
 */
#include "config/updater_settings.h"

#ifndef TOBREL_UPDATE_HOST
#define TOBREL_UPDATE_HOST ""
#endif
#ifndef TOBREL_UPDATE_PUBKEY
#define TOBREL_UPDATE_PUBKEY ""
#endif

namespace tobrel::config {

UpdaterSettings updater_settings() {
    UpdaterSettings s;
    const std::string host = TOBREL_UPDATE_HOST;
    if (!host.empty())
        s.endpoints.push_back("https://" + host + UPDATE_MANIFEST_PATH);
    s.pubkey = TOBREL_UPDATE_PUBKEY;
    return s;
}

} // namespace tobrel::config
