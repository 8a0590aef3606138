/*
 * Pairs each plain struct with a json_record table that ties its members to JSON keys, so the
 * shared json code can read or write it without parsing code here. parse_publication_rows in
 * publications.h turns an array of rows into a vector of one row type through such a table. The
 * structs only hold values and check no meaning: a slug or a status is kept as plain text. A
 * member added to a struct also needs its own field entry, since nothing derives the table from
 * the struct.
 */
#pragma once
// The records of publishing: the error JSON every publication command fails with from its
// request on, the outcomes of `publish-board` and the rows of the publication procedures. Rows
// are read strictly: a key given twice (also under both spellings) refuses the row, integers take
// no fraction or exponent and must fit 64 bits, null is refused where the member needs a value.
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tobrel::cloud {

// Written compactly, absent members left out; `error` always there.
struct PublicationErrorPayload {
    std::string error;
    std::optional<std::string> code;
    std::optional<std::string> sqlstate;
    // Optional rather than zero by default, so a count of 0 that was given stays apart from a
    // count that was not: the first is a present member, the second is left out.
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> quota;
    std::optional<std::int64_t> seats;
    std::optional<std::string> cap;
};
// The unnamed parameter only selects the overload. Its template argument is the struct, so
// argument-dependent lookup also searches the struct's namespace; the overload must stay in that
// namespace to be found this way.
constexpr auto json_record(json::Of<PublicationErrorPayload>) {
    using namespace json::describe;
    using P = PublicationErrorPayload;
    return record<P>(
        "struct PublicationErrorPayload", field("error", &P::error, required, needs_value),
        field("code", &P::code, optional, may_leave_off),
        field("sqlstate", &P::sqlstate, optional, may_leave_off),
        field("used", &P::used, optional, may_leave_off), field("quota", &P::quota, optional, may_leave_off),
        field("seats", &P::seats, optional, may_leave_off), field("cap", &P::cap, optional, may_leave_off));
}

struct PublishOutcome {
    std::string slug;
    std::string status;
    // The same value as the required_or(false) fallback in the table below, so a default-made
    // outcome and the fallback agree; change both together.
    bool old_address_still_live = false;
    bool operator==(const PublishOutcome&) const = default;
};
constexpr auto json_record(json::Of<PublishOutcome>) {
    using namespace json::describe;
    using O = PublishOutcome;
    // Only the key of several words needs a second spelling through also; slug and status look the
    // same in both styles. Both spellings fill one member, so either key set to true gives an
    // equal outcome.
    return record<O>(
        "struct PublishOutcome", field("slug", &O::slug, required, needs_value),
        field("status", &O::status, required, needs_value),
        field("oldAddressStillLive", &O::old_address_still_live, required_or(false), may_leave_off)
            .also("old_address_still_live"));
}

struct RegenerateOutcome {
    std::string slug;
    std::string status;
    bool unchanged = false;
    bool operator==(const RegenerateOutcome&) const = default;
};
constexpr auto json_record(json::Of<RegenerateOutcome>) {
    using namespace json::describe;
    using O = RegenerateOutcome;
    // An object with only slug and status leaves the flag at its false fallback, while one lacking
    // slug or status is refused, since those two have no fallback.
    return record<O>("struct RegenerateOutcome", field("slug", &O::slug, required, needs_value),
                     field("status", &O::status, required, needs_value),
                     field("unchanged", &O::unchanged, required_or(false), may_leave_off));
}

// Names, email and team are optional, so a row can lack them and still be read. The plain strings
// are required: one row without a slug makes parse_publication_rows fail the whole array, not just
// drop that row.
struct PublicationListRow {
    std::string board_id;
    std::optional<std::string> board_name;
    std::optional<std::string> publisher_name;
    std::optional<std::string> publisher_email;
    std::optional<std::string> team_id;
    std::optional<std::string> team_name;
    std::string slug;
    std::string status;
    // Times stay text and are not parsed here, so operator== treats two spellings of the same
    // instant as different.
    std::string published_at;
    std::string updated_at;
    bool operator==(const PublicationListRow&) const = default;
};
constexpr auto json_record(json::Of<PublicationListRow>) {
    using namespace json::describe;
    using R = PublicationListRow;
    return record<R>(
        "struct PublicationListRow", field("boardId", &R::board_id, required, needs_value).also("board_id"),
        field("boardName", &R::board_name, optional_written_null, needs_value).also("board_name"),
        field("publisherName", &R::publisher_name, optional_written_null, needs_value).also("publisher_name"),
        field("publisherEmail", &R::publisher_email, optional_written_null, needs_value)
            .also("publisher_email"),
        field("teamId", &R::team_id, optional_written_null, needs_value).also("team_id"),
        field("teamName", &R::team_name, optional_written_null, needs_value).also("team_name"),
        field("slug", &R::slug, required, needs_value), field("status", &R::status, required, needs_value),
        field("publishedAt", &R::published_at, required, needs_value).also("published_at"),
        field("updatedAt", &R::updated_at, required, needs_value).also("updated_at"));
}

struct TeamPublicationUsageRow {
    std::int64_t used = 0;
    // An empty quota means no figure was given, while 0 is a real figure; test for presence before
    // comparing used with it.
    std::optional<std::int64_t> quota;
    std::optional<std::int64_t> seats;
    bool entitled = false;
    bool operator==(const TeamPublicationUsageRow&) const = default;
};
constexpr auto json_record(json::Of<TeamPublicationUsageRow>) {
    using namespace json::describe;
    using R = TeamPublicationUsageRow;
    // The fallback is spelled std::int64_t{0} to carry the member's own type, where a bare 0 would
    // be an int.
    return record<R>("struct TeamPublicationUsageRow",
                     field("used", &R::used, required_or(std::int64_t{0}), needs_value),
                     field("quota", &R::quota, optional_written_null, needs_value),
                     field("seats", &R::seats, optional_written_null, needs_value),
                     field("entitled", &R::entitled, required_or(false), needs_value));
}

struct BoardPublishStateRow {
    std::optional<std::string> team_id;
    std::optional<std::string> team_name;
    bool is_team_admin = false;
    bool entitled = false;
    std::int64_t used = 0;
    std::optional<std::int64_t> quota;
    std::optional<std::int64_t> seats;
    // Optional here though required in PublicationListRow: this row describes a board, so its team
    // and usage figures can be reported even when there is no publication to name.
    std::optional<std::string> slug;
    std::optional<std::string> status;
    std::optional<std::string> published_at;
    std::optional<std::string> updated_at;
    bool operator==(const BoardPublishStateRow&) const = default;
};
constexpr auto json_record(json::Of<BoardPublishStateRow>) {
    using namespace json::describe;
    using R = BoardPublishStateRow;
    // The fallbacks grant nothing: without their keys, isTeamAdmin and entitled read as false and
    // used as 0.
    return record<R>(
        "struct BoardPublishStateRow",
        field("teamId", &R::team_id, optional_written_null, needs_value).also("team_id"),
        field("teamName", &R::team_name, optional_written_null, needs_value).also("team_name"),
        field("isTeamAdmin", &R::is_team_admin, required_or(false), needs_value).also("is_team_admin"),
        field("entitled", &R::entitled, required_or(false), needs_value),
        field("used", &R::used, required_or(std::int64_t{0}), needs_value),
        field("quota", &R::quota, optional_written_null, needs_value),
        field("seats", &R::seats, optional_written_null, needs_value),
        field("slug", &R::slug, optional_written_null, needs_value),
        field("status", &R::status, optional_written_null, needs_value),
        field("publishedAt", &R::published_at, optional_written_null, needs_value).also("published_at"),
        field("updatedAt", &R::updated_at, optional_written_null, needs_value).also("updated_at"));
}

} // namespace tobrel::cloud
