// Bodies of the command layer itself.
#include "app/binding.h"
#include "app/cloud_config.h"

TOBREL_BIND_COMMANDS(app) {
    commands.bind("check_cloud_config",
                  [](const tobrel::app::Context&) -> tobrel::Result<tobrel::app::CloudConfigStatus> {
                      return tobrel::app::check_cloud_config();
                  });
}
