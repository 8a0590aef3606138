// Bodies of the export commands: the save dialog's pick and the one save it allows.
#include "app/binding.h"
#include "export/export_files.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
using tobrel::app::WholeRequest;
namespace ex = tobrel::export_files;

// The managed state is registered before the command handler is installed; a dispatcher built
// without it (a test host) cannot issue or spend authorisations.
Result<ex::ExportAuthorizations*> authorizations(const Context& ctx) {
    if (auto* a = ctx.state<ex::ExportAuthorizations>())
        return a;
    return tobrel::fail("Export authorizations are not available");
}

} // namespace

TOBREL_BIND_COMMANDS(export) {
    commands.bind("pick_export_path",
                  [](const Context& ctx, std::string default_name,
                     std::string extension) -> Result<std::optional<std::string>> {
                      return guarded("pick_export_path", [&]() -> Result<std::optional<std::string>> {
                          auto issued = authorizations(ctx);
                          if (!issued)
                              return tobrel::fail(issued.error());
                          const auto dialog = ex::save_dialog();
                          if (!dialog)
                              return tobrel::fail("No save dialog is available");
                          return ex::pick_export_path(**issued, *dialog, default_name, extension);
                      });
                  });
    commands.bind("save_export_file", [](const Context& ctx, WholeRequest req) -> Result<void> {
        return guarded("save_export_file", [&]() -> Result<void> {
            auto issued = authorizations(ctx);
            if (!issued)
                return tobrel::fail(issued.error());
            return ex::save_export_file(**issued, {req.header("x-export-path"), req.body_is_json, req.body});
        });
    });
}
