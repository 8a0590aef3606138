#pragma once
// A board in the forms its push needs: one cloud element row per element (the columns and the
// kind's `data` object, keys in byte order, non-finite numbers null), the payload of a save, and
// the content value that tells whether a board changed in substance while a push ran.
#include "cloud/client/board_save.h"
#include "cloud/client/rows.h"
#include "model/board_data.h"
#include "model/element.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud::push {

json::Value crop_to_value(const std::optional<model::CropRect>& crop);
json::Value control_point_to_value(const std::optional<model::ControlPoint>& point);
json::Value endpoint_to_value(const model::ConnectorEndpoint& endpoint);
json::Value element_ids_to_value(const std::vector<std::string>& ids);
json::Value todo_items_to_value(const std::vector<model::TodoItem>& items);

// The element's cloud row under the board key (the board's cloud id, else its id) and user id.
CloudElement element_to_cloud_data(const model::Element& element, std::string_view board_id,
                                   std::string_view user_id);

// The payload of a save: the board's fields, its viewport, the given user id and sort key, and one
// row per element in document order.
BoardUploadPayload element_payload_for_upload(const model::BoardData& doc, std::string_view user_id,
                                              std::optional<std::string> sort_key);

// {"board", "elements"}: the board without the members the sync and the board list change, and
// the elements without their sync fields; non-finite numbers as null. Equal values mean equal
// content.
json::Value board_data_to_value(const model::BoardData& doc);

} // namespace tobrel::cloud::push
