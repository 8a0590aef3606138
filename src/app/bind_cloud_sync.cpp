// Bodies of the sync commands.
#include "app/binding.h"
#include "cloud/pull/pull.h"
#include "cloud/sync/sync_result.h"
#include "cloud/token_refresh/token_refresh.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
namespace sync = tobrel::cloud::sync;

} // namespace

template <> struct tobrel::app::ReplyWriter<sync::SyncResult> {
    static void write(tobrel::json::Writer& w, const sync::SyncResult& r) { w.raw(sync::serialize_sync_result(r)); }
};

TOBREL_BIND_COMMANDS(cloud_sync) {
    commands.bind("sync_from_cloud", [](const Context& ctx) -> Result<sync::SyncResult> {
        return tobrel::app::guarded("sync_from_cloud", [&] {
            return tobrel::cloud::pull::sync_from_cloud_guarded(
                ctx.events(), [&] { return tobrel::cloud::get_valid_access_token(ctx.events()); });
        });
    });
}
