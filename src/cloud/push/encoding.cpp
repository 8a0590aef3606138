#include "cloud/push/encoding.h"

#include <cmath>

namespace tobrel::cloud::push {
namespace {

json::Value number(double d) {
    return std::isfinite(d) ? json::Value(d) : json::Value();
}
json::Value number_or_null(const std::optional<double>& d) {
    return d ? number(*d) : json::Value();
}
json::Value text_or_null(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
}

void when_set(json::Object& o, const char* key, const std::optional<bool>& b) {
    if (b)
        o.set(key, *b);
}
void when_set(json::Object& o, const char* key, const std::optional<std::string>& s) {
    if (s)
        o.set(key, *s);
}
void when_set(json::Object& o, const char* key, const std::optional<std::int64_t>& i) {
    if (i)
        o.set(key, static_cast<long long>(*i));
}

// The common keys of every kind's data object.
template <typename K> json::Object common_data(const K& k) {
    json::Object o;
    o.set("opacity", number_or_null(k.opacity));
    when_set(o, "mirroredX", k.mirrored_x);
    when_set(o, "mirroredY", k.mirrored_y);
    return o;
}

json::Object kind_data(const model::ImageElement& k) {
    json::Object o = common_data(k);
    o.set("src", k.src);
    o.set("originalWidth", number(k.original_width));
    o.set("originalHeight", number(k.original_height));
    o.set("parentColumn", text_or_null(k.parent_column));
    o.set("thumbnailSrc", text_or_null(k.thumbnail_src));
    o.set("crop", crop_to_value(k.crop));
    o.set("title", text_or_null(k.title));
    // The one flag that travels only when true.
    if (k.is_placeholder.value_or(false))
        o.set("isPlaceholder", true);
    when_set(o, "pendingOptimization", k.pending_optimization);
    when_set(o, "originalSrc", k.original_src);
    return o;
}
json::Object kind_data(const model::NoteElement& k) {
    json::Object o = common_data(k);
    o.set("title", k.title);
    o.set("content", k.content);
    o.set("color", text_or_null(k.color));
    when_set(o, "colorSlotIndex", k.color_slot_index);
    when_set(o, "roadmapRef", k.roadmap_ref);
    return o;
}
json::Object kind_data(const model::TodoElement& k) {
    json::Object o = common_data(k);
    o.set("items", todo_items_to_value(k.items));
    o.set("color", text_or_null(k.color));
    when_set(o, "title", k.title);
    when_set(o, "colorSlotIndex", k.color_slot_index);
    return o;
}
json::Object kind_data(const model::SwatchElement& k) {
    json::Object o = common_data(k);
    o.set("color", k.color);
    when_set(o, "title", k.title);
    return o;
}
json::Object kind_data(const model::ColumnElement& k) {
    json::Object o = common_data(k);
    o.set("title", k.title);
    o.set("children", element_ids_to_value(k.children));
    o.set("padding", number(k.padding));
    o.set("titleFontSize", number(k.title_font_size));
    return o;
}
json::Object kind_data(const model::LinkElement& k) {
    json::Object o = common_data(k);
    o.set("linkType", k.link_type);
    o.set("label", k.label);
    o.set("targetBoardId", text_or_null(k.target_board_id));
    o.set("url", text_or_null(k.url));
    o.set("previewImageSrc", text_or_null(k.preview_image_src));
    return o;
}
json::Object kind_data(const model::ConnectorElement& k) {
    json::Object o = common_data(k);
    o.set("startEndpoint", endpoint_to_value(k.start_endpoint));
    o.set("endEndpoint", endpoint_to_value(k.end_endpoint));
    o.set("lineColor", text_or_null(k.line_color));
    o.set("lineThickness", number_or_null(k.line_thickness));
    o.set("dashStyle", text_or_null(k.dash_style));
    o.set("arrowDirection", text_or_null(k.arrow_direction));
    o.set("lineType", text_or_null(k.line_type));
    o.set("controlPoint", control_point_to_value(k.control_point));
    o.set("label", text_or_null(k.label));
    o.set("labelFontSize", number_or_null(k.label_font_size));
    return o;
}

// Every non-finite float of a value made null, so that such values compare equal.
void null_non_finite(json::Value& v) {
    switch (v.kind()) {
    case json::Kind::Float:
        if (!std::isfinite(v.as_float()))
            v = json::Value();
        break;
    case json::Kind::Array:
        for (auto& e : v.as_array())
            null_non_finite(e);
        break;
    case json::Kind::Object:
        for (auto& m : v.as_object())
            null_non_finite(m.value);
        break;
    default:
        break;
    }
}

} // namespace

json::Value crop_to_value(const std::optional<model::CropRect>& crop) {
    if (!crop)
        return {};
    return json::Object{{"height", number(crop->height)},
                        {"width", number(crop->width)},
                        {"x", number(crop->x)},
                        {"y", number(crop->y)}};
}

json::Value control_point_to_value(const std::optional<model::ControlPoint>& point) {
    if (!point)
        return {};
    return json::Object{{"x", number(point->x)}, {"y", number(point->y)}};
}

json::Value endpoint_to_value(const model::ConnectorEndpoint& endpoint) {
    if (const auto* a = std::get_if<model::AttachedEndpoint>(&endpoint.value))
        return json::Object{{"anchor", a->anchor}, {"elementId", a->element_id}, {"kind", "attached"}};
    const auto& f = std::get<model::FreeEndpoint>(endpoint.value);
    return json::Object{{"kind", "free"}, {"x", number(f.x)}, {"y", number(f.y)}};
}

json::Value element_ids_to_value(const std::vector<std::string>& ids) {
    json::Array a;
    a.reserve(ids.size());
    for (const auto& id : ids)
        a.emplace_back(id);
    return a;
}

json::Value todo_items_to_value(const std::vector<model::TodoItem>& items) {
    json::Array a;
    a.reserve(items.size());
    for (const auto& item : items) {
        json::Object o{{"completed", item.completed}, {"id", item.id}, {"text", item.text}};
        if (item.indent)
            o.set("indent", static_cast<long long>(*item.indent));
        a.emplace_back(std::move(o));
    }
    return a;
}

CloudElement element_to_cloud_data(const model::Element& element, std::string_view board_id,
                                   std::string_view user_id) {
    return std::visit(
        [&](const auto& k) {
            CloudElement row;
            row.id = k.id;
            row.board_id = std::string(board_id);
            row.user_id = std::string(user_id);
            row.element_type = std::string(model::element_tag(element.type()));
            row.x = k.x;
            row.y = k.y;
            row.width = k.width;
            row.height = k.height;
            row.rotation = k.rotation;
            row.z_index = k.z_index;
            row.locked = k.locked.value_or(false);
            row.data = json::Value(kind_data(k));
            row.sync_version = k.sync_version;
            return row;
        },
        element.kind);
}

BoardUploadPayload element_payload_for_upload(const model::BoardData& doc, std::string_view user_id,
                                              std::optional<std::string> sort_key) {
    const model::Board& b = doc.board;
    BoardUploadPayload p;
    if (doc.viewport) {
        p.zoom = doc.viewport->zoom;
        p.pan_x = doc.viewport->pan_x;
        p.pan_y = doc.viewport->pan_y;
    }
    p.id = b.id;
    p.name = b.name;
    p.updated_at = b.updated_at;
    p.cloud_id = b.cloud_id;
    p.user_id = std::string(user_id);
    p.owned = !b.user_id || b.user_id->empty() || *b.user_id == user_id;
    if (p.owned) {
        p.parent_id = b.parent_id;
        p.sort_key = std::move(sort_key);
    }
    p.sync_version = b.sync_version;
    p.synced = b.synced;
    p.is_template = b.is_template;
    const std::string& key = b.cloud_id ? *b.cloud_id : b.id;
    p.elements.reserve(doc.elements.size());
    for (const auto& e : doc.elements)
        p.elements.push_back(element_to_cloud_data(e, key, user_id));
    return p;
}

json::Value board_data_to_value(const model::BoardData& doc) {
    json::Value board = model::board_to_value(doc.board);
    if (board.is_object())
        for (const char* k :
             {"updatedAt", "synced", "syncVersion", "cloudId", "userId", "sortKey", "placementPending"})
            board.as_object().erase(k);
    json::Array elements;
    elements.reserve(doc.elements.size());
    for (const auto& e : doc.elements) {
        // The cloud row's columns and data carry every content field of the element; the lock
        // and the placeholder flag are kept as the file holds them (the row folds an absent one
        // into false).
        std::visit(
            [&](const auto& k) {
                json::Object o = kind_data(k);
                o.set("type", std::string(model::element_tag(e.type())));
                o.set("id", k.id);
                o.set("x", k.x);
                o.set("y", k.y);
                o.set("width", k.width);
                o.set("height", k.height);
                o.set("rotation", k.rotation);
                o.set("zIndex", k.z_index);
                if (k.locked)
                    o.set("locked", *k.locked);
                if constexpr (std::is_same_v<std::decay_t<decltype(k)>, model::ImageElement>)
                    if (k.is_placeholder)
                        o.set("isPlaceholder", *k.is_placeholder);
                elements.emplace_back(std::move(o));
            },
            e.kind);
    }
    json::Value out(json::Object{{"board", std::move(board)}, {"elements", std::move(elements)}});
    null_non_finite(out);
    return out;
}

} // namespace tobrel::cloud::push
