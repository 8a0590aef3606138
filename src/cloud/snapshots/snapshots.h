/*
 * Holds the two shapes a snapshot is read into, the JSON mapping of each, and the calls that
 * return them. A `json_record` overload ties struct members to the keys in a reply, so a member
 * added to a struct also needs a field there to be filled. The list call returns the light shape,
 * and an `id` from it can be passed to the detail call to get the payload.
 */
#pragma once
// A board's version history as the backend keeps it: the list of its snapshots and one snapshot
// with its content, each read through one remote procedure. Read only; nothing is kept.
#include "cloud/client/errors.h"
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

// Equality compares each member, the payload included. Both times stay as the text received, so
// two spellings of one instant compare unequal.
struct BoardSnapshotDetail {
    std::string id;
    std::string board_id;
    std::string created_at;
    std::string expires_at;
    json::Value payload; // as stored, null included
    bool operator==(const BoardSnapshotDetail&) const = default;
};
// The unnamed parameter only selects the overload by its type. `also` gives a field a second key,
// so `boardId` and `board_id` both fill `board_id`.
constexpr auto json_record(json::Of<BoardSnapshotDetail>) {
    using namespace json::describe;
    using S = BoardSnapshotDetail;
    return record<S>("struct BoardSnapshotDetail", field("id", &S::id, required, needs_value),
                     field("boardId", &S::board_id, required, needs_value).also("board_id"),
                     field("createdAt", &S::created_at, required, needs_value).also("created_at"),
                     field("expiresAt", &S::expires_at, required, needs_value).also("expires_at"),
                     field("payload", &S::payload, required, needs_value));
}

// Carries a hash and two counts in place of the payload, so listing a board's history does not
// hand over each snapshot's content.
struct BoardSnapshotSummary {
    std::string id;
    std::string board_id;
    std::string created_at;
    std::string expires_at;
    std::string content_hash;
    std::int64_t element_count = 0;
    std::int64_t image_count = 0;
    bool operator==(const BoardSnapshotSummary&) const = default;
};
// Only the two counts have a fallback, 0, the same as their member initializers; the five text
// fields have none.
constexpr auto json_record(json::Of<BoardSnapshotSummary>) {
    using namespace json::describe;
    using S = BoardSnapshotSummary;
    return record<S>("struct BoardSnapshotSummary", field("id", &S::id, required, needs_value),
                     field("boardId", &S::board_id, required, needs_value).also("board_id"),
                     field("createdAt", &S::created_at, required, needs_value).also("created_at"),
                     field("expiresAt", &S::expires_at, required, needs_value).also("expires_at"),
                     field("contentHash", &S::content_hash, required, needs_value).also("content_hash"),
                     field("elementCount", &S::element_count, required_or(std::int64_t{0}), may_leave_off)
                         .also("element_count"),
                     field("imageCount", &S::image_count, required_or(std::int64_t{0}), may_leave_off)
                         .also("image_count"));
}

// The first row the backend answers, or nothing when it answers none.
CloudResult<std::optional<BoardSnapshotDetail>> get_board_snapshot(EventSink& events,
                                                                   std::string_view snapshot_id);
// An empty vector is a success and means that no snapshot was answered.
CloudResult<std::vector<BoardSnapshotSummary>> list_board_snapshots(EventSink& events,
                                                                    std::string_view board_id);

} // namespace tobrel::cloud
