/*
 * Upgrades the elements of a parsed board in place, and can tell from the raw text alone whether
 * that upgrade would have nothing to do. The parsed route takes the array from
 * check_board_file_shape and passes it to migrate_todo_elements. The text route,
 * board_text_is_current, walks the same structure without building it and answers false at the
 * first doubt. Its conditions mirror those of the migration, so a change to one needs the same
 * change in the other.
 */
#include "storage/todo_migration.h"

#include "core/log.h"
#include "core/uuid.h"
#include "model/board_data.h"
#include "json/text_reader.h"

namespace tobrel::storage {

Result<json::Array*> check_board_file_shape(json::Value& document) {
    if (!document.is_object())
        return fail("Board file missing elements field");
    json::Value* elements = document.as_object().find("elements");
    if (!elements)
        return fail("Board file missing elements field");
    if (!elements->is_array())
        return fail("Board elements must be an array");
    // Points into `document`, so it is usable only while the document lives and its `elements`
    // member is not replaced.
    return &elements->as_array();
}

bool add_sync_fields(json::Object& element) {
    bool added = false;
    // A field that is present keeps its value; only missing ones are added, so a second run over
    // the same element adds nothing.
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
        if (!entry.is_object())
            continue;
        json::Object& el = entry.as_object();
        const json::Value* type = el.find("type");
        // An element of a kind this version does not know is kept as it is.
        if (type && type->is_string() && !model::is_element_kind(type->as_string()))
            continue;
        // An element with both `content` and `items` is not converted, which keeps its existing
        // list. In the old form, content "Buy milk" with completed true becomes one item with that
        // text, completed true and a new id.
        if (type && type->is_string() && type->as_string() == "todo" && el.contains("content") &&
            !el.contains("items")) {
            const json::Value* content = el.find("content");
            const json::Value* completed = el.find("completed");
            // Built before the erases below, because `content` and `completed` point into the
            // element and would dangle afterwards. Content that is no string gives an empty text;
            // a missing or non-boolean `completed` gives false.
            json::Object item{
                {"id", json::Value(new_uuid_v4())},
                {"text", json::Value(content->is_string() ? content->as_string() : std::string())},
                {"completed", json::Value(completed && completed->is_bool() && completed->as_bool())}};
            el.erase("content");
            el.erase("completed");
            el.set("items", json::Value(json::Array{json::Value(std::move(item))}));
            log::info("app_lib::migration", "Migrated todo element to items-based format");
            changed = true;
        }
        // The call stands on the left of `||` so that it always runs; the other way round, once
        // `changed` was true the later elements would get no sync fields.
        changed = add_sync_fields(el) || changed;
    }
    return changed;
}

namespace {

bool element_is_current(json::TextReader& in) {
    if (in.peek() != json::Next::Object)
        return in.skip_value(); // entries that are no objects stay as they are
    in.begin_object();
    json::Seq s;
    std::string_view key;
    bool has_version = false, has_synced = false, has_items = false, has_content = false, is_todo = false;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        const bool type = key == "type";
        has_version = has_version || key == "syncVersion";
        has_synced = has_synced || key == "synced";
        has_items = has_items || key == "items";
        has_content = has_content || key == "content";
        if (!in.member_colon())
            return false;
        // A `type` that is no string is skipped like any other value and leaves `is_todo` as it
        // was.
        if (type && in.peek() == json::Next::String) {
            std::string_view t;
            if (!in.read_string_view(t))
                return false;
            is_todo = t == "todo";
        } else if (!in.skip_value()) {
            return false;
        }
    }
    // The last term is the negated conversion test of migrate_todo_elements. The scan does not
    // look for unknown kinds, so one lacking a sync field gives false although the migration would
    // leave it alone.
    return r == 0 && has_version && has_synced && !(is_todo && has_content && !has_items);
}

} // namespace

bool board_text_is_current(std::string_view text) {
    json::TextReader in(text);
    if (in.peek() != json::Next::Object)
        return false;
    in.begin_object();
    json::Seq s;
    std::string_view key;
    bool seen = false;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        const bool elements = key == "elements";
        if (!in.member_colon())
            return false;
        if (!elements) {
            if (!in.skip_value())
                return false;
            continue;
        }
        // A second `elements` member makes the answer false, even when the first was current.
        if (seen || in.peek() != json::Next::Array)
            return false;
        seen = true;
        in.begin_array();
        json::Seq a;
        int e;
        while ((e = in.next_element(a)) == 1)
            if (!element_is_current(in))
                return false;
        if (e != 0)
            return false;
    }
    // `seen` makes an object without `elements` answer false; an empty array answers true.
    return r == 0 && seen && in.finish();
}

} // namespace tobrel::storage
