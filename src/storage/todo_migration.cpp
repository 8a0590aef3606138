#include "storage/todo_migration.h"

#include "core/log.h"
#include "core/uuid.h"

namespace tobrel::storage {

Result<json::Array*> check_board_file_shape(json::Value& document) {
    if (!document.is_object()) return fail("Board file missing elements field");
    json::Value* elements = document.as_object().find("elements");
    if (!elements) return fail("Board file missing elements field");
    if (!elements->is_array()) return fail("Board elements must be an array");
    return &elements->as_array();
}

bool add_sync_fields(json::Object& element) {
    bool added = false;
    if (!element.contains("syncVersion")) {
        element.set("syncVersion", json::Value(1));
        added = true;
    }
    if (!element.contains("synced")) {
        element.set("synced", json::Value(false));
        added = true;
    }
    return added;
}

bool migrate_todo_elements(json::Array& elements) {
    bool changed = false;
    for (auto& entry : elements) {
        if (!entry.is_object()) continue;
        json::Object& el = entry.as_object();
        const json::Value* type = el.find("type");
        if (type && type->is_string() && type->as_string() == "todo" && el.contains("content") &&
            !el.contains("items")) {
            const json::Value* content = el.find("content");
            const json::Value* completed = el.find("completed");
            json::Object item{{"id", json::Value(new_uuid_v4())},
                              {"text", json::Value(content->is_string() ? content->as_string() : std::string())},
                              {"completed", json::Value(completed && completed->is_bool() && completed->as_bool())}};
            el.erase("content");
            el.erase("completed");
            el.set("items", json::Value(json::Array{json::Value(std::move(item))}));
            log::info("app_lib::migration", "Migrated todo element to items-based format");
            changed = true;
        }
        changed = add_sync_fields(el) || changed;
    }
    return changed;
}

} // namespace tobrel::storage
