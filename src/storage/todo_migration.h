#pragma once
// The on-read upgrade of board files written by older versions: to-do elements in the old
// single-text form become item lists, and elements get the sync fields they lack.
#include "core/result.h"
#include "json/value.h"

namespace tobrel::storage {

// The `elements` array of a parsed board file, or "Board file missing elements field" /
// "Board elements must be an array".
Result<json::Array*> check_board_file_shape(json::Value& document);
// True when it added `syncVersion` 1 or `synced` false.
bool add_sync_fields(json::Object& element);
// True when any entry was converted or received a field.
bool migrate_todo_elements(json::Array& elements);
// A scan of a board file's text: true only when it is an object whose `elements` array holds
// objects that migrate_todo_elements would leave unchanged (each has `syncVersion` and `synced`,
// and no to-do in the old form). False when unsure (other shapes, syntax faults).
bool board_text_is_current(std::string_view text);

} // namespace tobrel::storage
