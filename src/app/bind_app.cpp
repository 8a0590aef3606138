// Bodies of the command layer itself.
#include "app/binding.h"
#include "app/cloud_config.h"

TOBREL_BIND_COMMANDS(app) {
    commands.bind("check_cloud_config",
                  [](const tobrel::app::Context&) -> tobrel::Result<tobrel::app::CloudConfigStatus> {
                      return tobrel::app::check_cloud_config();
                  });
    // What the page's realtime client connects with: the address and publishable key only.
    commands.bind("get_backend_settings",
                  [](const tobrel::app::Context&) -> tobrel::Result<tobrel::app::PublicBackendSettings> {
                      return tobrel::app::public_backend_settings();
                  });
}
