#pragma once
// The items of a board: a tagged union of seven kinds. Every kind lists its fields flat, in the
// order they are written and read in array form, so that each record's description can follow the
// struct line by line. Elements are plain values: copying one copies every text and nested list.
#include "core/result.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrel::model {

// The shown part of an image, as fractions of the image's own size.
struct CropRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const CropRect&) const = default;
};

struct ImageElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string src;
    double original_width = 0;
    double original_height = 0;
    std::optional<std::string> parent_column; // written as null when absent
    std::optional<std::string> thumbnail_src;
    std::optional<CropRect> crop;
    std::optional<std::string> title;
    std::optional<bool> is_placeholder;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::optional<bool> pending_optimization;
    std::optional<std::string> original_src;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const ImageElement&) const = default;
};

struct NoteElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string title;
    std::string content;
    std::optional<std::string> color;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::optional<std::int64_t> color_slot_index;
    std::optional<std::string> roadmap_ref; // only "RM-" and 3 to 6 digits
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const NoteElement&) const = default;
};

struct TodoItem {
    std::string id;
    std::string text;
    bool completed = false;
    std::optional<std::int64_t> indent;
    bool operator==(const TodoItem&) const = default;
};

struct TodoElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::vector<TodoItem> items;
    std::optional<std::string> color;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::optional<std::string> title;
    std::optional<std::int64_t> color_slot_index;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const TodoElement&) const = default;
};

// A swatch has no colour slot: the key is skipped on reading like any unknown key.
struct SwatchElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string color;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::optional<std::string> title;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const SwatchElement&) const = default;
};

struct ColumnElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string title;
    std::vector<std::string> children; // ids of the elements in the column, in its order
    double padding = 0;
    double title_font_size = 0;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const ColumnElement&) const = default;
};

struct LinkElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string link_type;
    std::optional<std::string> target_board_id;
    std::optional<std::string> url;
    std::string label;
    std::optional<std::string> preview_image_src;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const LinkElement&) const = default;
};

// One end of a connector: tied to an element at a named anchor, or free at a board position.
struct AttachedEndpoint {
    std::string element_id;
    std::string anchor;
    bool operator==(const AttachedEndpoint&) const = default;
};
struct FreeEndpoint {
    double x = 0;
    double y = 0;
    bool operator==(const FreeEndpoint&) const = default;
};
struct ConnectorEndpoint {
    using Attached = AttachedEndpoint;
    using Free = FreeEndpoint;
    std::variant<Attached, Free> value;
    bool operator==(const ConnectorEndpoint&) const = default;
};

// A point that bends a connector; absent or a point, never null on disk.
struct ControlPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ControlPoint&) const = default;
};

struct ConnectorElement {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    ConnectorEndpoint start_endpoint;
    ConnectorEndpoint end_endpoint;
    std::optional<std::string> line_color;
    std::optional<double> line_thickness;
    std::optional<std::string> dash_style;
    std::optional<std::string> arrow_direction;
    std::optional<std::string> line_type;
    std::optional<ControlPoint> control_point;
    std::optional<std::string> label;
    std::optional<double> label_font_size;
    std::optional<bool> mirrored_x;
    std::optional<bool> mirrored_y;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const ConnectorElement&) const = default;
};

// The kinds in the order of their tags: "image", "note", "todo", "swatch", "column", "link",
// "connector". The order is also the order of the tags listed in the unknown-variant text.
enum class ElementType { Image, Note, Todo, Swatch, Column, Link, Connector };

struct Element {
    using Image = ImageElement;
    using Note = NoteElement;
    using Todo = TodoElement;
    using Swatch = SwatchElement;
    using Column = ColumnElement;
    using Link = LinkElement;
    using Connector = ConnectorElement;
    using Kind = std::variant<Image, Note, Todo, Swatch, Column, Link, Connector>;

    Kind kind;

    Element() = default;
    template <typename K, typename = std::enable_if_t<std::is_constructible_v<Kind, K&&> &&
                                                      !std::is_same_v<std::decay_t<K>, Element>>>
    Element(K&& k) : kind(std::forward<K>(k)) {}

    ElementType type() const { return static_cast<ElementType>(kind.index()); }
    template <typename K> K* as() { return std::get_if<K>(&kind); }
    template <typename K> const K* as() const { return std::get_if<K>(&kind); }

    // The common fields, whatever the kind.
    const std::string& id() const {
        return std::visit([](const auto& k) -> const std::string& { return k.id; }, kind);
    }
    std::int32_t z_index() const {
        return std::visit([](const auto& k) { return k.z_index; }, kind);
    }
    std::int32_t sync_version() const {
        return std::visit([](const auto& k) { return k.sync_version; }, kind);
    }
    bool synced() const {
        return std::visit([](const auto& k) { return k.synced; }, kind);
    }

    bool operator==(const Element&) const = default;
};

// The tag text of a kind ("image", "note", ...).
std::string_view element_tag(ElementType t);

// A deep copy of one element and of a list of them, in order. Elements own every text and
// nested list by value, so this is the plain copy; it is named for the store and sync engine,
// which hand element lists between threads and must never share them.
Element clone_element(const Element& e);
std::vector<Element> clone_elements(const std::vector<Element>& elements);

// Elements on their own. The list readers take a JSON array of elements; each gives the whole
// list or the first failure.
// From a stored board file parsed into a value; takes the value over.
Result<std::vector<Element>> deserialize_element(json::Value&& list);
// From a command argument such as save_elements_patch's `changed`.
Result<std::vector<Element>> deserialize_patch_element(const json::Value& list);

// Appends the elements, compact, separated by "," (the brackets are the caller's). Fails, and
// appends nothing, when an element holds a non-finite number.
Result<void> serialize_element(const std::vector<Element>& elements, std::string& out);
// One element in the pretty layout at the writer's current indentation.
Result<void> serialize_element_pretty(const Element& element, json::Writer& out);

} // namespace tobrel::model
