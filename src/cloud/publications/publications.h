#pragma once
// Publishing a board as a read-only web page and reading what is published. Failures before the
// request (a bad id, no session, no configuration) are plain sentences; from the request on every
// failure is the publication error JSON, which the page reads member by member. The server holds
// the publication, decides who may publish and passes its refusals through byte for byte.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/publications/records.h"
#include "core/events.h"
#include "core/result.h"
#include "json/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::string_view PUBLICATIONS_LOG_TARGET = "app_lib::cloud::publications";
inline constexpr const char* SLUG_MESSAGE = "slug must be 3-63 characters of lowercase letters, digits and "
                                            "hyphens, not starting or ending with a hyphen";

// {"error": message}, compact.
std::string publication_error_json(std::string_view message);

// 3 to 63 of "a"-"z", "0"-"9" and "-", no hyphen first or last; examined exactly as given.
Result<void> validate_slug(std::string_view slug);

struct PublicationReply {
    std::uint16_t status = 0;
    std::string body; // as text, invalid UTF-8 replaced; empty when it could not be read
};
// One authenticated POST of `body`; any status is an answer. Fails only when no reply came.
CloudResult<PublicationReply> send_publication_request(std::string_view url, std::string_view token,
                                                       const CloudConfig& config, const json::Value& body);

// POSTs to `publish-board`: the 2xx body unparsed, or the refusal's body exactly as received when
// it is an object with `code` or `error`, else the error JSON of `user_text`.
CloudResult<std::string> call_publish_board(EventSink& events, const json::Value& body,
                                            std::string_view user_text);

// POSTs to /rest/v1/rpc/{procedure}: the 2xx body unparsed, or a failure body's `message`, `hint`
// and `code` as the error JSON.
CloudResult<std::string> call_publication_rpc(EventSink& events, std::string_view procedure,
                                              const json::Value& args, std::string_view user_text);

// The error JSON of a refused RPC body, or of `user_text` when the body has no string `message`.
std::string rpc_failure_json(std::string_view body, std::string_view user_text);

// A JSON array of rows, every one readable, or the error JSON "Could not read {what}: {why}".
template <typename Row>
Result<std::vector<Row>> parse_publication_rows(std::string_view body, std::string_view what) {
    auto rows = json::from_text<std::vector<Row>>(body);
    if (!rows)
        return fail(publication_error_json("Could not read " + std::string(what) + ": " + rows.error()));
    return rows;
}

CloudResult<PublishOutcome> publish_board(EventSink& events, std::string_view board_id,
                                          std::string_view slug);
CloudResult<PublishOutcome> rename_published_board(EventSink& events, std::string_view board_id,
                                                   std::string_view slug);
CloudResult<void> unpublish_board(EventSink& events, std::string_view board_id);
CloudResult<RegenerateOutcome> regenerate_published_board(EventSink& events, std::string_view board_id);

CloudResult<std::vector<PublicationListRow>> list_team_publications(EventSink& events,
                                                                    std::string_view team_id);
CloudResult<std::vector<PublicationListRow>> list_my_publications(EventSink& events);
CloudResult<TeamPublicationUsageRow> get_team_publication_usage(EventSink& events, std::string_view team_id);
CloudResult<BoardPublishStateRow> get_board_publish_state(EventSink& events, std::string_view board_id);

} // namespace tobrel::cloud
