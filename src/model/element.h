#pragma once
// The items of a board: a tagged union of seven kinds. Every kind lists its fields flat, in the
// order they are written and read in array form, so that each record's description can follow the
// struct line by line. Elements are plain values: copying one copies every text and nested list.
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string src;
    double originalWidth = 0;
    double originalHeight = 0;
    std::optional<std::string> parentColumn; // written as null when absent
    std::optional<std::string> thumbnailSrc;
    std::optional<CropRect> crop;
    std::optional<std::string> title;
    std::optional<bool> isPlaceholder;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::optional<bool> pendingOptimization;
    std::optional<std::string> originalSrc;
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string title;
    std::string content;
    std::optional<std::string> color;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::optional<std::int64_t> colorSlotIndex;
    std::optional<std::string> roadmapRef; // only "RM-" and 3 to 6 digits
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::vector<TodoItem> items;
    std::optional<std::string> color;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::optional<std::string> title;
    std::optional<std::int64_t> colorSlotIndex;
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string color;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::optional<std::string> title;
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string title;
    std::vector<std::string> children; // ids of the elements in the column, in its order
    double padding = 0;
    double titleFontSize = 0;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::string linkType;
    std::optional<std::string> targetBoardId;
    std::optional<std::string> url;
    std::string label;
    std::optional<std::string> previewImageSrc;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::int32_t syncVersion = 1;
    bool synced = false;
    bool operator==(const LinkElement&) const = default;
};

// One end of a connector: tied to an element at a named anchor, or free at a board position.
struct AttachedEndpoint {
    std::string elementId;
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
    std::int32_t zIndex = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    ConnectorEndpoint startEndpoint;
    ConnectorEndpoint endEndpoint;
    std::optional<std::string> lineColor;
    std::optional<double> lineThickness;
    std::optional<std::string> dashStyle;
    std::optional<std::string> arrowDirection;
    std::optional<std::string> lineType;
    std::optional<ControlPoint> controlPoint;
    std::optional<std::string> label;
    std::optional<double> labelFontSize;
    std::optional<bool> mirroredX;
    std::optional<bool> mirroredY;
    std::int32_t syncVersion = 1;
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
    std::int32_t zIndex() const {
        return std::visit([](const auto& k) { return k.zIndex; }, kind);
    }
    std::int32_t syncVersion() const {
        return std::visit([](const auto& k) { return k.syncVersion; }, kind);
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

} // namespace tobrel::model
