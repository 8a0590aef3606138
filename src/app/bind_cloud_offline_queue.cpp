// Bodies of the offline queue and connectivity commands. Each queue command resolves the current
// data area once and uses it for its load and its save, so a sign-in or sign-out while it runs
// cannot send one area's queue into the other's file.
#include "app/binding.h"
#include "cloud/offline_queue/commands.h"
#include "cloud/offline_queue/connectivity.h"
#include "storage/data_area.h"

#include <chrono>
#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
namespace oq = tobrel::cloud::offline_queue;
namespace storage = tobrel::storage;

// Resolves the area and runs the body on it. An escaped exception (allocation failure and the
// like) becomes the "{} task failed: {}" answer; one thrown while the queue lock was held has
// poisoned the lock on its way out.
template <typename F>
auto in_area(const char* name, F&& body) -> decltype(body(std::declval<storage::DataArea&>())) {
    // The return type is spelled out because the two returns below differ in type: a bare failure
    // and the body's own Result. Deduction would reject that mix.
    return tobrel::app::guarded(name, [&]() -> decltype(body(std::declval<storage::DataArea&>())) {
        // Resolved inside guarded, so an exception thrown while finding the area is answered in
        // the same way as one from the body.
        auto area = storage::resolve_data_area();
        // Without an area the body never runs, and the command replies with the area's own error.
        if (!area)
            return tobrel::fail(area.error());
        // The area is a local handed over by reference, so a body may use it until it returns but
        // must not keep a pointer or reference to it.
        return body(*area);
    });
}

} // namespace

// Lets the reply layer write an operation through the queue's own writer. The specialization has
// to stand before the bindings below, since it must be declared before the first use that would
// instantiate the general template.
template <> struct tobrel::app::ReplyWriter<oq::OfflineOperation> {
    static void write(tobrel::json::Writer& w, const oq::OfflineOperation& op) {
        oq::write_offline_operation(w, op);
    }
};

// Two groups of commands: those on the queue go through in_area and work on one data area, while
// the config and connectivity ones resolve no area here and so still answer when none can be
// resolved.
TOBREL_BIND_COMMANDS(cloud_offline_queue) {
    using Operations = std::vector<oq::OfflineOperation>;
    commands.bind("offline_queue_operation",
                  [](const Context&, std::string operation_type, std::string board_id,
                     std::optional<std::string> element_id, tobrel::json::Value data) -> Result<std::string> {
                      // The JSON data is moved out of the command's own by-value parameter, which
                      // avoids a copy but means this body must run no more than once per call.
                      return in_area("offline_queue_operation", [&](const storage::DataArea& area) {
                          return oq::queue_operation(area, operation_type, board_id, element_id,
                                                     std::move(data));
                      });
                  });
    commands.bind("offline_get_pending_operations", [](const Context&) -> Result<Operations> {
        return in_area("offline_get_pending_operations",
                       [](const storage::DataArea& area) { return oq::pending_operations(area); });
    });
    commands.bind("offline_get_pending_count", [](const Context&) -> Result<std::uint64_t> {
        return in_area("offline_get_pending_count",
                       [](const storage::DataArea& area) { return oq::pending_count(area); });
    });
    commands.bind("offline_get_retry_ready_operations", [](const Context&) -> Result<Operations> {
        return in_area("offline_get_retry_ready_operations", [](const storage::DataArea& area) {
            // The clock is read after the area is resolved, and the instant is passed in as an
            // argument for the selection of operations that are due.
            return oq::retry_ready_operations(area, tobrel::to_instant(std::chrono::system_clock::now()));
        });
    });
    // The status arrives as text and is passed on unchanged, as is the error, which is nullopt
    // when the caller gives none.
    commands.bind("offline_update_operation_status",
                  [](const Context&, std::string operation_id, std::string status,
                     std::optional<std::string> error) -> Result<void> {
                      return in_area("offline_update_operation_status", [&](const storage::DataArea& area) {
                          return oq::update_operation_status(area, operation_id, status, error);
                      });
                  });
    commands.bind("offline_remove_operation", [](const Context&, std::string operation_id) -> Result<void> {
        return in_area("offline_remove_operation", [&](const storage::DataArea& area) {
            return oq::remove_operation(area, operation_id);
        });
    });
    commands.bind("offline_clear_queue", [](const Context&) -> Result<std::uint64_t> {
        return in_area("offline_clear_queue",
                       [](const storage::DataArea& area) { return oq::clear_queue(area); });
    });
    commands.bind("offline_get_queue_summary", [](const Context&) -> Result<oq::QueueSummary> {
        return in_area("offline_get_queue_summary",
                       [](const storage::DataArea& area) { return oq::queue_summary(area); });
    });

    // Replies with a default-constructed config, so the answer does not depend on the queue or on
    // who is signed in.
    commands.bind("offline_get_config",
                  [](const Context&) -> Result<oq::OfflineConfig> { return oq::OfflineConfig{}; });
    commands.bind("offline_record_success", [](const Context&) -> Result<void> {
        // This command and the next two act on the same shared tracker, so a call from one place
        // affects what the others build on.
        oq::CONNECTIVITY_TRACKER.record_success();
        return {};
    });
    // The tracker's own bool is the reply, unlike record_success and set_online, which report
    // nothing back.
    commands.bind("offline_record_failure",
                  [](const Context&) -> Result<bool> { return oq::CONNECTIVITY_TRACKER.record_failure(); });
    commands.bind("offline_set_online", [](const Context&, bool online) -> Result<void> {
        oq::CONNECTIVITY_TRACKER.set_online(online);
        return {};
    });
    commands.bind("offline_get_connectivity_status",
                  [](const Context&) -> Result<oq::ConnectivityStatus> { return oq::connectivity_status(); });
}
