/*
 * Loads one live board and its elements, with the board request and the first element page sent in
 * one session so that both wait on the network at once. The board's answer is judged first: a
 * failure, or no row at all, ends the fetch and abandons the element page. Only after a board row
 * has been read is the element listing finished over the same session, and its rows are then
 * joined with the board's.
 */
#include "cloud/client/board_fetch.h"
#include "cloud/client/listing.h"
#include "cloud/client/outcome.h"
#include "core/log.h"
#include "security/validate.h"

namespace tobrel::cloud {

CloudResult<std::optional<BoardData>>
fetch_board_data(const CloudConfig& config, std::string_view access_token, std::string_view board_id) {
    // The id goes into the query unescaped: the check leaves only letters, digits, "_" and "-".
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    const std::string rest = config.base_url + "/rest/v1";
    const std::string id(board_id);

    // The deletion mark is filtered here: a board deleted in the cloud is no board.
    HttpRequest board_request;
    board_request.url = rest + "/boards?id=eq." + id + "&deleted_at=is.null&select=*";
    set_apikey_header(board_request, config.anon_key);
    board_request.bearer(access_token);
    Transfer board(config, std::move(board_request));

    // Ordered by id within a z-order so that range pages are stable.
    PageReader::Options options;
    options.label = "elements";
    options.failed_log = "Fetch elements failed";
    options.network_prefix = "fetching elements: ";
    RowLister<CloudElement> elements(config,
                                     rest + "/elements?board_id=eq." + id +
                                         "&deleted_at=is.null&select=*&order=z_index.asc,id.asc",
                                     std::string(access_token), std::move(options));
    Transfer& first_page = *elements.first();

    Session session;
    session.start(board);
    session.start(first_page);
    // Transport failures are decided before any status or body is looked at; the board's first.
    session.run([&] {
        // The wait ends as soon as either transfer fails before its headers, or once both have
        // headers. Bodies may still be on their way then, which is why the board is finished
        // separately below.
        return board.failed_before_headers() || first_page.failed_before_headers() ||
               (board.headers_arrived() && first_page.headers_arrived());
    });
    if (auto unanswered = unanswered_failure(board, {.network = "fetching board: "}))
        return fail(std::move(*unanswered));
    if (auto unanswered = unanswered_failure(first_page, {.network = "fetching elements: "}))
        return fail(std::move(*unanswered));

    session.finish(board);
    if (auto failure = transfer_failure(
            board, {.refused_log = "Fetch board failed: ", .unread = "Failed to parse board response: "})) {
        // The element page was started in this session and is no longer wanted, so each return
        // between here and the listing gives it up first.
        session.abandon(first_page);
        return fail(std::move(*failure));
    }
    auto rows = read_board_rows(board.body());
    if (!rows) {
        session.abandon(first_page);
        return fail(CloudError::unknown("Failed to parse board response: " + rows.error()));
    }
    // No row is a success without a value, so a caller can tell an absent board from a failed
    // request.
    if (rows->empty()) {
        session.abandon(first_page);
        return std::optional<BoardData>();
    }

    auto listing = elements.finish(session);
    if (!listing)
        return fail(std::move(listing).error());
    if (!listing->complete)
        return fail(CloudError::unknown("Failed to fetch elements: the element list of board " + id +
                                        " could not be proven complete, so the board is not used"));
    log::info(LOG_TARGET,
              "Downloaded board data: board_id=" + id + ", elements=" + std::to_string(listing->rows.size()));
    for (const auto& bad : listing->unreadable_ids)
        log::warn(LOG_TARGET,
                  "Element " + bad + " of board " + id +
                      " holds values this version cannot read; it is left out and kept in the cloud");
    // The query matches a single id, so the first row is the board.
    return std::optional<BoardData>(
        BoardData{std::move(rows->front()), std::move(listing->rows), std::move(listing->unreadable_ids)});
}

} // namespace tobrel::cloud
