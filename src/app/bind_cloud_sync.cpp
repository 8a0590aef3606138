// Bodies of the sync commands.
#include "app/binding.h"
#include "cloud/full_sync/full_sync.h"
#include "cloud/pull/orphans.h"
#include "cloud/pull/pull.h"
#include "cloud/push/board_upload.h"
#include "cloud/push/resolve_conflict.h"
#include "cloud/realtime/remote_change.h"
#include "cloud/sync/sync_result.h"
#include "cloud/token_refresh/token_refresh.h"
#include "storage/data_area.h"
#include "storage/sync_state_commands.h"
#include "json/json.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
namespace sync = tobrel::cloud::sync;

// The sync state's compact text, written as it is.
struct StateText {
    // Must already be well-formed JSON. The writer copies it raw, so nothing quotes or escapes it
    // on the way out.
    std::string text;
};

// A board document's compact text written as it is, or null.
struct BoardText {
    // None stands for JSON null; a present text must be a whole JSON document, because it too is
    // copied raw.
    std::optional<std::string> text;
};

} // namespace

// The state arrives from storage as finished text, so writing it raw saves parsing it only to
// serialize it again. A plain std::string reply would not do: the wrapper type is what selects
// this writer.
template <> struct tobrel::app::ReplyWriter<StateText> {
    static void write(tobrel::json::Writer& w, const StateText& s) { w.raw(s.text); }
};

// Needed as a type of its own because a present text is inserted as a JSON value, not as a quoted
// string. With text `{"a":1}` the reply holds that object; with none it holds null.
template <> struct tobrel::app::ReplyWriter<BoardText> {
    static void write(tobrel::json::Writer& w, const BoardText& b) {
        if (b.text)
            w.raw(*b.text);
        else
            w.null();
    }
};

// Serialization stays with the sync module; its finished text goes into the reply unchanged, so
// the reply's shape is changed in serialize_sync_result and not here.
template <> struct tobrel::app::ReplyWriter<sync::SyncResult> {
    static void write(tobrel::json::Writer& w, const sync::SyncResult& r) {
        w.raw(sync::serialize_sync_result(r));
    }
};

// The commands that talk to the cloud pass on ctx.events(), while those that work on stored sync
// state leave the context unnamed and call storage directly. Bodies that can return early with a
// failure spell out their lambda's return type, since the failure and the value are different
// types and none could be deduced from both.
TOBREL_BIND_COMMANDS(cloud_sync) {
    commands.bind("sync_all", [](const Context& ctx) -> Result<sync::SyncResult> {
        return tobrel::app::guarded("sync_all",
                                    [&] { return tobrel::cloud::full_sync::sync_all(ctx.events()); });
    });
    commands.bind("sync_from_cloud", [](const Context& ctx) -> Result<sync::SyncResult> {
        return tobrel::app::guarded("sync_from_cloud", [&] {
            // The access token is passed as a callback, so the pull decides when to ask for it.
            // The callback holds ctx by reference and must therefore not be kept after this call
            // returns.
            return tobrel::cloud::pull::sync_from_cloud_guarded(
                ctx.events(), [&] { return tobrel::cloud::get_valid_access_token(ctx.events()); });
        });
    });
    commands.bind("sync_to_cloud", [](const Context& ctx, std::string board_id) -> Result<sync::SyncResult> {
        return tobrel::app::guarded(
            "sync_to_cloud", [&] { return tobrel::cloud::push::sync_to_cloud(ctx.events(), board_id); });
    });
    // The strategy is passed on as plain text and the copy id may be none; neither is checked
    // here, so resolve_conflict has to deal with an unknown strategy or an absent id.
    commands.bind("resolve_conflict",
                  [](const Context& ctx, std::string board_id, std::string strategy,
                     std::optional<std::string> conflict_copy_id) -> Result<sync::SyncResult> {
                      return tobrel::app::guarded("resolve_conflict", [&] {
                          return tobrel::cloud::push::resolve_conflict(ctx.events(), board_id, strategy,
                                                                       conflict_copy_id);
                      });
                  });
    commands.bind("apply_remote_change",
                  [](const Context& ctx, std::string table, std::string id) -> Result<BoardText> {
                      return tobrel::app::guarded("apply_remote_change", [&]() -> Result<BoardText> {
                          // Like sync_from_cloud, this hands over a token callback tied to ctx,
                          // followed by the table and id that name the changed row.
                          auto r = tobrel::cloud::realtime::apply_remote_change(
                              ctx.events(),
                              [&] { return tobrel::cloud::get_valid_access_token(ctx.events()); }, table, id);
                          // A failure has to leave here, before r is dereferenced below.
                          if (!r)
                              return tobrel::fail(r.error());
                          // Success may still carry no text. The optional is moved over whole, so
                          // none reaches the BoardText writer and becomes null instead of an
                          // error.
                          return BoardText{std::move(*r)};
                      });
                  });
    namespace storage = tobrel::storage;
    commands.bind("get_sync_state", [](const Context&) -> Result<StateText> {
        return tobrel::app::guarded("get_sync_state", []() -> Result<StateText> {
            // Storage gives back text, not a parsed state; it is moved into StateText so that the
            // raw writer is chosen for the reply.
            auto text = storage::get_sync_state_text();
            if (!text)
                return tobrel::fail(text.error());
            return StateText{std::move(*text)};
        });
    });
    // board_id is the one optional argument: an operation can be queued without naming a board,
    // and none is passed on as it is.
    commands.bind("queue_sync_operation",
                  [](const Context&, std::string operation_type, std::string target_type,
                     std::string target_id, std::optional<std::string> board_id) -> Result<void> {
                      return tobrel::app::guarded("queue_sync_operation", [&] {
                          return storage::queue_sync_operation(operation_type, target_type, target_id,
                                                               board_id);
                      });
                  });
    commands.bind("clear_pending_operations", [](const Context&) -> Result<void> {
        return tobrel::app::guarded("clear_pending_operations",
                                    [] { return storage::clear_pending_operations(); });
    });
    commands.bind("get_auto_delete_orphaned_boards", [](const Context&) -> Result<bool> {
        return tobrel::app::guarded("get_auto_delete_orphaned_boards",
                                    [] { return storage::get_auto_delete_orphaned_boards(); });
    });
    commands.bind("set_auto_delete_orphaned_boards", [](const Context&, bool enabled) -> Result<void> {
        return tobrel::app::guarded("set_auto_delete_orphaned_boards",
                                    [&] { return storage::set_auto_delete_orphaned_boards(enabled); });
    });
    commands.bind("keep_board_as_new",
                  [](const Context&, std::string board_id) -> Result<tobrel::model::Board> {
                      return tobrel::app::guarded("keep_board_as_new", [&]() -> Result<tobrel::model::Board> {
                          // The data area is resolved once and handed over, so the whole operation
                          // works in one area. If it cannot be resolved, the command fails before
                          // the pull code is called.
                          auto area = storage::resolve_data_area();
                          if (!area)
                              return tobrel::fail(area.error());
                          return tobrel::cloud::pull::keep_board_as_new(*area, board_id);
                      });
                  });
}
