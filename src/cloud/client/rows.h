#pragma once
// Rows of the backend tables `boards` and `elements` as the REST interface answers them. Each
// field is read under its camelCase key (the one messages name) and under its column's
// snake_case name; giving both is a duplicate; unknown columns are skipped. A row given as an
// array is read by position. Texts are kept exactly as received.
#include "json/record.h"
#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::cloud {

struct CloudBoard {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string name;
    std::int32_t sync_version = 0;
    bool synced = false;
    std::optional<std::string> user_id;
    std::string updated_at;
    std::optional<std::string> parent_id;
    std::optional<std::string> sort_key;
    std::optional<double> zoom;
    std::optional<double> pan_x;
    std::optional<double> pan_y;
    std::optional<bool> is_template;
    bool operator==(const CloudBoard&) const = default;
};

constexpr auto json_record(json::Of<CloudBoard>) {
    using namespace json::describe;
    using B = CloudBoard;
    return record<B>("struct CloudBoard", field("id", &B::id, required, needs_value),
                     field("cloudId", &B::cloud_id, optional, needs_value).also("cloud_id"),
                     field("name", &B::name, required, needs_value),
                     field("syncVersion", &B::sync_version, required, needs_value).also("sync_version"),
                     field("synced", &B::synced, required_or(false), may_leave_off),
                     field("userId", &B::user_id, optional, needs_value).also("user_id"),
                     field("updatedAt", &B::updated_at, required, needs_value).also("updated_at"),
                     field("parentId", &B::parent_id, optional, needs_value).also("parent_id"),
                     field("sortKey", &B::sort_key, optional, needs_value).also("sort_key"),
                     field("zoom", &B::zoom, optional, needs_value),
                     field("panX", &B::pan_x, optional, needs_value).also("pan_x"),
                     field("panY", &B::pan_y, optional, needs_value).also("pan_y"),
                     field("isTemplate", &B::is_template, optional, needs_value).also("is_template"));
}

struct CloudElement {
    std::string id;
    std::string board_id;
    std::string user_id;
    std::string element_type;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    bool locked = false;
    json::Value data;
    std::int64_t sync_version = 0;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    bool operator==(const CloudElement&) const = default;
};

constexpr auto json_record(json::Of<CloudElement>) {
    using namespace json::describe;
    using E = CloudElement;
    return record<E>("struct CloudElement", field("id", &E::id, required, needs_value),
                     field("boardId", &E::board_id, required, needs_value).also("board_id"),
                     field("userId", &E::user_id, required, needs_value).also("user_id"),
                     field("elementType", &E::element_type, required, needs_value).also("element_type"),
                     field("x", &E::x, required, needs_value), field("y", &E::y, required, needs_value),
                     field("width", &E::width, required, needs_value),
                     field("height", &E::height, required, needs_value),
                     field("rotation", &E::rotation, required_or(0.0), may_leave_off),
                     field("zIndex", &E::z_index, required, needs_value).also("z_index"),
                     field("locked", &E::locked, required_or(false), may_leave_off),
                     field("data", &E::data, required, needs_value),
                     field("syncVersion", &E::sync_version, required_or(std::int64_t{0}), may_leave_off)
                         .also("sync_version"),
                     field("createdAt", &E::created_at, optional, needs_value).also("created_at"),
                     field("updatedAt", &E::updated_at, optional, needs_value).also("updated_at"));
}

// A reply body: a JSON array of rows, read whole; one bad row refuses the whole body.
Result<std::vector<CloudBoard>> read_board_rows(std::string_view body);
Result<std::vector<CloudElement>> read_element_rows(std::string_view body);

// A page of element rows read one by one: a row this client cannot read (a value out of its
// range or of another type, such as the texts "NaN" and "Infinity" for a coordinate, or nesting
// deeper than it reads) is left out by its id, never the whole page. The body must still be one
// well-formed array of objects, and a row left out must have a text id at its top level.
struct ElementRowsPage {
    std::vector<CloudElement> rows;
    std::vector<std::string> unreadable_ids;
};
Result<ElementRowsPage> read_element_rows_one_by_one(std::string_view body);

} // namespace tobrel::cloud

namespace tobrel::json {
// A page of board rows (up to a thousand of a large account, every sync cycle) gets its room
// at once instead of by regrowth, each regrowth copying the rows into fresh memory.
template <> inline constexpr bool reserve_ahead<cloud::CloudBoard> = true;
} // namespace tobrel::json
