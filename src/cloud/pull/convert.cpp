/*
 * Converts fetched cloud rows into local board records and documents. Each element row passes
 * through three stages in convert_cloud_elements: convert_element builds the typed element from
 * the row's columns and its data object, the storage layer repairs its fields, and validation
 * decides whether it stays. Rows that drop out at a stage leave their ids behind, and
 * cloud_board_document returns those ids beside the document or refuses a board that is too large.
 * Folder references of listed rows are checked separately, against the known boards, by
 * make_row_adoptable.
 */
#include "cloud/pull/convert.h"

#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "model/element_records.h"
#include "storage/limits.h"
#include "storage/sanitize.h"
#include "json/record.h"

#include <limits>

namespace tobrel::cloud::pull {

using sync::SYNC_LOG_TARGET;

// Both conditions must hold: a text of exactly 16,777,216 bytes is kept, and so is a longer one
// that does not start with "data:". The size test comes first, so ordinary texts are never
// compared.
std::string cap_inline_image_src(std::string text) {
    if (text.size() > MAX_INLINE_IMAGE_SRC_BYTES && text.compare(0, 5, "data:") == 0)
        return std::string(INLINE_IMAGE_PLACEHOLDER);
    return text;
}

namespace {

// One row's data object; every reader answers none for a missing key or another type.
struct Data {
    // A reference to the row's value, not a copy, so a Data must not outlive the row it reads.
    const json::Value& v;
    // A row whose data is not an object behaves like an empty one: every reader then answers none
    // and the element is built from defaults.
    const json::Value* get(std::string_view key) const { return v.is_object() ? v.find(key) : nullptr; }
    std::optional<std::string> text(std::string_view key) const {
        const auto* x = get(key);
        if (x && x->is_string())
            return x->as_string();
        return std::nullopt;
    }
    std::optional<std::string> capped(std::string_view key) const {
        auto t = text(key);
        if (t)
            return cap_inline_image_src(std::move(*t));
        return t;
    }
    std::optional<double> number(std::string_view key) const {
        const auto* x = get(key);
        if (x && x->is_number())
            return x->as_double();
        return std::nullopt;
    }
    std::optional<bool> flag(std::string_view key) const {
        const auto* x = get(key);
        if (x && x->is_bool())
            return x->as_bool();
        return std::nullopt;
    }
    // Stricter than number(): a value held as any kind other than Int gives none instead of being
    // rounded.
    std::optional<std::int64_t> integer(std::string_view key) const {
        const auto* x = get(key);
        if (x && x->kind() == json::Kind::Int)
            return x->as_int();
        return std::nullopt;
    }
    // All or nothing: when the value does not parse as T, the caller gets none and falls back to
    // its default, with no partly read record. An explicit null counts as a missing key.
    template <typename T> std::optional<T> record(std::string_view key) const {
        const auto* x = get(key);
        if (!x || x->is_null())
            return std::nullopt;
        auto r = json::from_value<T>(*x);
        if (!r)
            return std::nullopt;
        return std::move(*r);
    }
};

// Accepts "RM-" followed by three to six digits, which is what the size range 6 to 9 means.
// "RM-042" passes; "RM-42" has five bytes and "RM-04a" a letter, so both give none and the note
// simply carries no reference.
std::optional<std::string> roadmap_ref(std::optional<std::string> t) {
    if (!t || t->size() < 6 || t->size() > 9 || t->compare(0, 3, "RM-") != 0)
        return std::nullopt;
    for (std::size_t i = 3; i < t->size(); ++i)
        if ((*t)[i] < '0' || (*t)[i] > '9')
            return std::nullopt;
    return t;
}

// Fills the fields shared by all kinds. Position, size and version come from the row's own
// columns, the remaining ones from its data. The cast to 32 bits relies on the range check
// convert_element makes before calling this.
template <typename K> void common(K& k, const CloudElement& row, const Data& d) {
    k.id = row.id;
    k.x = row.x;
    k.y = row.y;
    k.width = row.width;
    k.height = row.height;
    k.rotation = row.rotation;
    k.z_index = row.z_index;
    k.locked = row.locked;
    k.opacity = d.number("opacity");
    k.mirrored_x = d.flag("mirroredX");
    k.mirrored_y = d.flag("mirroredY");
    k.sync_version = static_cast<std::int32_t>(row.sync_version);
    k.synced = true;
}

// Picks the kind by the row's type text and fails only for a version out of range or an unknown
// type. Missing or mistyped keys never fail here: required fields take a default through value_or,
// optional ones stay none.
Result<model::Element> convert_element(const CloudElement& row) {
    // Checked before any kind is built, since the narrowing cast in common() would otherwise
    // change the version silently.
    if (row.sync_version < std::numeric_limits<std::int32_t>::min() ||
        row.sync_version > std::numeric_limits<std::int32_t>::max())
        return fail("sync_version " + std::to_string(row.sync_version) + " exceeds i32 range for element " +
                    row.id);
    const Data d{row.data};
    const std::string& t = row.element_type;
    if (t == "image") {
        model::ImageElement k;
        common(k, row, d);
        k.src = d.capped("src").value_or("");
        // Without a recorded original size, the element's current size on the board stands in for
        // it.
        k.original_width = d.number("originalWidth").value_or(row.width);
        k.original_height = d.number("originalHeight").value_or(row.height);
        k.parent_column = d.text("parentColumn");
        k.thumbnail_src = d.capped("thumbnailSrc");
        k.crop = d.record<model::CropRect>("crop");
        k.title = d.text("title");
        k.is_placeholder = d.flag("isPlaceholder");
        k.pending_optimization = d.flag("pendingOptimization");
        k.original_src = d.capped("originalSrc");
        return model::Element(std::move(k));
    }
    if (t == "note") {
        model::NoteElement k;
        common(k, row, d);
        k.title = d.text("title").value_or("");
        k.content = d.text("content").value_or("");
        k.color = d.text("color");
        k.color_slot_index = d.integer("colorSlotIndex");
        k.roadmap_ref = roadmap_ref(d.text("roadmapRef"));
        return model::Element(std::move(k));
    }
    if (t == "todo") {
        model::TodoElement k;
        common(k, row, d);
        k.items = d.record<std::vector<model::TodoItem>>("items").value_or(std::vector<model::TodoItem>{});
        k.color = d.text("color");
        k.title = d.text("title");
        k.color_slot_index = d.integer("colorSlotIndex");
        return model::Element(std::move(k));
    }
    if (t == "swatch") {
        model::SwatchElement k;
        common(k, row, d);
        k.color = d.text("color").value_or("#000000");
        k.title = d.text("title");
        return model::Element(std::move(k));
    }
    if (t == "column") {
        model::ColumnElement k;
        common(k, row, d);
        k.title = d.text("title").value_or("");
        k.children = d.record<std::vector<std::string>>("children").value_or(std::vector<std::string>{});
        k.padding = d.number("padding").value_or(0);
        k.title_font_size = d.number("titleFontSize").value_or(16);
        return model::Element(std::move(k));
    }
    if (t == "link") {
        model::LinkElement k;
        common(k, row, d);
        k.link_type = d.text("linkType").value_or("url");
        k.target_board_id = d.text("targetBoardId");
        k.url = d.text("url");
        k.label = d.text("label").value_or("");
        k.preview_image_src = d.capped("previewImageSrc");
        return model::Element(std::move(k));
    }
    if (t == "connector") {
        model::ConnectorElement k;
        common(k, row, d);
        // An unreadable endpoint falls back to a corner of the row's box, so the connector keeps
        // its extent. A row at (10, 20) that is 100 wide and 50 high starts at (10, 20) and ends
        // at (110, 70).
        k.start_endpoint = connector_endpoint_from_cloud(row.data, "startEndpoint")
                               .value_or(model::ConnectorEndpoint{model::FreeEndpoint{row.x, row.y}});
        k.end_endpoint = connector_endpoint_from_cloud(row.data, "endEndpoint")
                             .value_or(model::ConnectorEndpoint{
                                 model::FreeEndpoint{row.x + row.width, row.y + row.height}});
        k.line_color = d.text("lineColor");
        k.line_thickness = d.number("lineThickness");
        k.dash_style = d.text("dashStyle");
        k.arrow_direction = d.text("arrowDirection");
        k.line_type = d.text("lineType");
        k.control_point = d.record<model::ControlPoint>("controlPoint");
        k.label = d.text("label");
        k.label_font_size = d.number("labelFontSize");
        return model::Element(std::move(k));
    }
    // The caller turns this failure into a left-out id, so one unknown element does not stop the
    // rest of the board.
    return fail("Unknown element type: " + t);
}

} // namespace

std::optional<model::ConnectorEndpoint> connector_endpoint_from_cloud(const json::Value& data,
                                                                      std::string_view key) {
    return Data{data}.record<model::ConnectorEndpoint>(key);
}

model::Board board_record_from_cloud(const CloudBoard& row) {
    model::Board b;
    b.id = row.id;
    b.name = storage::savable_board_name(row.name);
    b.created_at = now_rfc3339();
    b.updated_at = row.updated_at;
    // A board is never its own folder.
    if (row.parent_id != row.id)
        b.parent_id = row.parent_id;
    b.cloud_id = row.id;
    b.user_id = row.user_id;
    b.sync_version = row.sync_version;
    b.synced = true;
    // Set only for true; a false and a missing value both leave the field unset.
    if (row.is_template == true)
        b.is_template = true;
    return b;
}

// The checks run from the board itself to the known list to the owners, and a parent that passes
// them all is returned unchanged.
std::optional<std::string> adoptable_parent(const std::string& board_id,
                                            const std::optional<std::string>& owner,
                                            const std::optional<std::string>& parent,
                                            const KnownBoards& known) {
    if (!parent || *parent == board_id)
        return std::nullopt;
    auto it = known.find(*parent);
    if (it == known.end())
        return std::nullopt;
    // Owners are compared only when both are known; a missing owner on either side does not rule
    // the folder out.
    if (owner && it->second && *owner != *it->second)
        return std::nullopt;
    return parent;
}

// Works on the row in place. The new parent is compared with the old one before it is stored, so
// the warning appears only when a folder was actually dropped.
void make_row_adoptable(CloudBoard& row, const KnownBoards& known) {
    row.name = storage::savable_board_name(std::move(row.name));
    auto parent = adoptable_parent(row.id, row.user_id, row.parent_id, known);
    if (parent != row.parent_id)
        log::warn(SYNC_LOG_TARGET, "Board " + row.id +
                                       " names a folder that is itself or not one of this account's "
                                       "boards; it is kept at the top level");
    row.parent_id = std::move(parent);
}

// Kept elements stay in the order they were fetched. Left-out ids start with those the fetch could
// not read, followed by the ones dropped in the loop.
model::BoardData convert_cloud_elements(const cloud::BoardData& fetched, std::vector<std::string>* left_out) {
    model::BoardData doc;
    doc.board = board_record_from_cloud(fetched.board);
    doc.elements.reserve(fetched.elements.size());
    // Callers that do not want the ids pass null, and the rows are then only skipped.
    auto leave_out = [&](const std::string& id) {
        if (left_out)
            left_out->push_back(id);
    };
    for (const auto& id : fetched.unreadable_ids)
        leave_out(id);
    for (const auto& e : fetched.elements) {
        auto converted = convert_element(e);
        if (!converted) {
            log::warn(SYNC_LOG_TARGET, "Failed to convert element " + e.id + ": " + converted.error());
            leave_out(e.id);
            continue;
        }
        // What another client wrote must not make the user's next save fail.
        storage::make_element_savable(*converted);
        // Validation has to follow the repair: run earlier, it would reject elements that the
        // repair can still bring within the limits.
        if (auto ok = storage::validate_element(*converted); !ok) {
            log::warn(SYNC_LOG_TARGET, "Left out cloud element " + e.id + ": " + ok.error());
            leave_out(e.id);
            continue;
        }
        doc.elements.push_back(std::move(*converted));
    }
    // The viewport is adopted only when zoom and both pan values are present; with one of them
    // missing the document keeps its default viewport.
    if (const CloudBoard& row = fetched.board; row.zoom && row.pan_x && row.pan_y)
        doc.viewport = model::ViewportState{*row.zoom, *row.pan_x, *row.pan_y};
    return doc;
}

Result<CloudBoardDocument> cloud_board_document(const cloud::BoardData& fetched) {
    CloudBoardDocument out;
    out.doc = convert_cloud_elements(fetched, &out.kept_ids);
    // Counts the converted elements alone, since ids in kept_ids take no room in the local
    // document. A board holding exactly the maximum is accepted.
    if (out.doc.elements.size() > storage::MAX_ELEMENTS_PER_BOARD)
        return fail("Board \"" + fetched.board.name + "\" (" + fetched.board.id + ") has " +
                    std::to_string(out.doc.elements.size()) + " elements in the cloud, more than the " +
                    std::to_string(storage::MAX_ELEMENTS_PER_BOARD) +
                    " a board can hold on this device; its copy here is left as it was");
    if (!out.kept_ids.empty())
        log::warn(SYNC_LOG_TARGET, "Board " + fetched.board.id + ": " + std::to_string(out.kept_ids.size()) +
                                       " cloud element(s) made by another version are not shown here and are "
                                       "kept in the cloud");
    return out;
}

} // namespace tobrel::cloud::pull
