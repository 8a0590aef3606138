/*
 * Reads board snapshots from the backend over REST. Both public calls go through one template that
 * checks the id, obtains a token and configuration, posts a JSON body with a single parameter and
 * gathers the pages of the reply into one vector. They differ in the row type, the procedure and
 * the texts passed in. A failure at a step ends the call with an error and no partial rows.
 */
#include "cloud/snapshots/snapshots.h"

#include "cloud/client/http.h"
#include "cloud/sharing/replies.h"
#include "cloud/token_refresh/token_refresh.h"
#include "security/validate.h"
#include "json/writer.h"

#include <unordered_set>

namespace tobrel::cloud {
namespace {

// One call of a snapshot procedure with its one parameter, read as an array of `Row`.
template <typename Row>
CloudResult<std::vector<Row>> call_snapshot_rpc(EventSink& events, std::string_view id, std::string_view kind,
                                                std::string_view procedure, std::string_view parameter,
                                                std::string_view refused) {
    // The id is checked before the token is asked for, so a malformed one costs no token work and
    // no request.
    if (auto ok = security::validate_id(id, kind); !ok)
        return fail(CloudError::told(ok.error()));
    auto auth = authorized_config(events);
    if (!auth)
        return fail(CloudError::told(auth.error()));
    auto body =
        json::to_text(json::Value(json::Object{{std::string(parameter), json::Value(std::string(id))}}));
    if (!body)
        return fail(CloudError::told(body.error()));
    HttpRequest request;
    request.method = "POST";
    request.url = auth->config.base_url + "/rest/v1" + "/rpc/" + std::string(procedure);
    set_apikey_header(request, auth->config.anon_key);
    request.bearer(auth->token);
    request.json_body(std::move(*body));
    // A board may hold more snapshots than the service answers at once: read page by page, each
    // snapshot kept once should the pages shift under a new snapshot.
    std::vector<Row> rows;
    std::unordered_set<std::string> ids;
    auto read = read_row_pages(auth->config, request, [&](EdgeReply& reply) -> CloudResult<std::size_t> {
        if (!reply.success())
            return fail(CloudError::told(std::string(refused)));
        // The flag given to `parse_failure` tells two cases apart: false for a body that could not
        // be read, true for one that was read but did not parse as an array of `Row`.
        if (!reply.body_read)
            return fail(parse_failure(reply, false));
        auto page = json::from_text<std::vector<Row>>(reply.body);
        if (!page)
            return fail(parse_failure(reply, true));
        // `insert` copies the id before the row is moved from, and the first copy of a repeated id
        // wins. Pages holding a, b and then b, c give a, b, c.
        for (Row& row : *page)
            if (ids.insert(row.id).second)
                rows.push_back(std::move(row));
        // Counts the rows as received, repeats included: the second page of that example reports 2
        // although only c was added.
        return page->size();
    });
    if (!read)
        return fail(read.error());
    return rows;
}

} // namespace

CloudResult<std::optional<BoardSnapshotDetail>> get_board_snapshot(EventSink& events,
                                                                   std::string_view snapshot_id) {
    auto rows = call_snapshot_rpc<BoardSnapshotDetail>(events, snapshot_id, "snapshot", "get_board_snapshot",
                                                       "p_snapshot_id", "Failed to load board snapshot");
    if (!rows)
        return fail(rows.error());
    // No row is a success with an empty optional, so a caller has to test the result for failure
    // and then the optional for absence.
    if (rows->empty())
        return std::optional<BoardSnapshotDetail>();
    return std::optional<BoardSnapshotDetail>(std::move(rows->front()));
}

CloudResult<std::vector<BoardSnapshotSummary>> list_board_snapshots(EventSink& events,
                                                                    std::string_view board_id) {
    return call_snapshot_rpc<BoardSnapshotSummary>(events, board_id, "board", "list_board_snapshots",
                                                   "p_board_id", "Failed to list board snapshots");
}

} // namespace tobrel::cloud
