/*
 * Turns board elements and connector ends into JSON and back, driven by constexpr tables of
 * fields. Reading goes through read_tagged: the tag gives an index, with_alternative emplaces the
 * variant alternative at that index, and that record's table fills it. Text objects with the tag
 * first are read in one pass; other objects, and those where that pass fails, are read again after
 * a scan for the tag. Writing goes through write_tagged, which puts the tag first and so keeps
 * written text on the one-pass path. Tag lists and variant alternatives must agree index by index,
 * and for elements ElementType must agree with both.
 */
#pragma once
// Private to the model: the JSON descriptions of the element kinds and their nested records, and
// the codecs of the two tagged unions (an element by "type", a connector end by "kind"). Each
// table lists a record's fields in declaration order, which is the written key order and the
// order of the array form.
#include "model/element.h"
#include "model/element_fields.h"
#include "model/tagged.h"
#include "json/record.h"

#include <array>
#include <string_view>
#include <variant>

namespace tobrel::model {

namespace detail {

// "RM-" and 3 to 6 digits; any other value fails here, so the lenient rule drops it.
struct RoadmapRefCodec {
    static constexpr std::string_view expecting = "a roadmap reference";
    template <typename Src> static bool read(Src& in, std::string& out) {
        // The kind of value is looked at before any of it is read, so a number or an object is
        // reported as a wrong type, while a string of the wrong form fails further down with the
        // same expected text.
        if (in.peek() != json::Next::String)
            return in.invalid_type(expecting);
        std::string_view s;
        if (!in.read_string_view(s))
            return false;
        // The output is assigned only after this check, so a refused text such as "RM-12" leaves
        // it as it was.
        if (!is_roadmap_ref(s))
            return in.fail(expecting);
        out.assign(s);
        return true;
    }
    // The form is checked on reading only. Code that sets a roadmap reference must keep to it
    // itself, since a text of another form is written as it stands and then dropped at the next
    // read.
    static void write(json::Writer& w, const std::string& v) { w.string(v); }
};

// Any number, rounded half away from zero and saturated; other values fail, so lenient drops them.
struct IndentCodec {
    static constexpr std::string_view expecting = json::EXPECT_I64;
    template <typename Src> static bool read(Src& in, std::int64_t& out) {
        // Fractions are let through here although the expected text names a 64-bit integer: 2.5
        // becomes 3 and -2.5 becomes -3. A string such as "2" is not converted; it fails as a
        // wrong type.
        if (in.peek() != json::Next::Number)
            return in.invalid_type(expecting);
        json::Number n;
        if (!in.read_number(n))
            return false;
        // For example 9007199254740993, which is 2^53 + 1, comes out as 9007199254740992.
        out = round_indent(n.as_double()); // integers too: beyond 2^53 they lose precision
        return true;
    }
    // What is written is the rounded integer, so an indent read as 1.5 is saved as 2 and stays 2
    // from then on.
    static void write(json::Writer& w, std::int64_t v) { w.integer(v); }
};

// A position here is used in three ways: element_tag indexes it by ElementType, write_tagged by
// the variant's index, and reading turns the position of a matched tag into the alternative to
// emplace. A new kind must therefore take the same place in this list, in ElementType and in
// Element::Kind; a mismatch still compiles but reads one kind as another.
inline constexpr std::array<std::string_view, 7> ELEMENT_TAGS = {"image",  "note", "todo",     "swatch",
                                                                 "column", "link", "connector"};
// The 7 repeats the length of ELEMENT_TAGS, as the rule holds a bare pointer to the names. Change
// both together, or the last tags are not found or the search runs past the array.
inline constexpr TagRule ELEMENT_TAG{"type", ELEMENT_TAGS.data(), 7, false, "internally tagged enum Element"};

// Same order as the variant in ConnectorEndpoint: index 0 is AttachedEndpoint, index 1 is
// FreeEndpoint. The count in the rule below must follow this list's length.
inline constexpr std::array<std::string_view, 2> ENDPOINT_KINDS = {"attached", "free"};
inline constexpr TagRule ENDPOINT_TAG{"kind", ENDPOINT_KINDS.data(), 2, true,
                                      "internally tagged enum ConnectorEndpoint"};

// Emplaces the variant alternative with the runtime index and hands it to f.
template <typename V, std::size_t I = 0, typename F> bool with_alternative(V& v, int index, F&& f) {
    // The recursion is unrolled at compile time, one step for each alternative, because emplace
    // needs its index as a constant. For a swatch, index 3, the steps for 0, 1 and 2 pass it on
    // and the step for 3 emplaces a SwatchElement. Since f is instantiated for each alternative,
    // it must compile for them all.
    if constexpr (I < std::variant_size_v<V>) {
        // The emplace destroys what the variant held and starts from the struct's defaults, so no
        // field of an earlier value survives. The result is f's own; when f fails, the variant
        // keeps the new, partly filled alternative.
        if (index == static_cast<int>(I))
            return f(v.template emplace<I>());
        return with_alternative<V, I + 1>(v, index, std::forward<F>(f));
    } else {
        // An index outside the variant, negative ones included, ends here: f is not called and the
        // variant is left unchanged.
        return false;
    }
}

// Text whose object's first key is the tag (every file and argument we write has it there): the
// object is read in one pass. Gives -1 with the reader back at the object when the first key is
// another, and after any failure, so that the two-pass reading gives the outcome and its texts;
// else whether the read succeeded. `seen` receives the fields given, by declaration index.
template <typename V, typename Src>
int read_tag_first(const TagRule& rule, Src& in, V& out, std::uint64_t& seen) {
    // Taken before the opening brace is consumed, so that the rewind below lets the caller read
    // the whole object again.
    const auto start = in.mark();
    json::Seq seq;
    std::string_view key;
    // Each call consumes the next piece of the text, so the order of the conditions is the order
    // of the JSON itself: brace, first key, colon. The comparison with the tag's key stands before
    // the colon, so an object that starts with, say, "id" is given up after one key.
    if (in.begin_object() && in.next_key(seq, key) == 1 && key == rule.key && in.member_colon()) {
        // A negative result means that no tag of the rule was matched; it is tested before
        // with_alternative, so the output is not touched in that case.
        const int v = read_tag_value(rule, in);
        // The members are read on from the current place with the same seq, as the brace and the
        // first key are already consumed; starting a fresh object read here would fail.
        if (v >= 0 && with_alternative(out, v, [&](auto& k) {
                return json::detail::read_object_members(in, seq, k, &rule.key, seen);
            }))
            return 1;
    }
    // The rewind restores the reader only. The output may already hold a partly filled alternative
    // and `seen` some bits, so a caller must not use either after -1. The second reading emplaces
    // afresh, which clears the leftovers once its tag is known.
    in.rewind(start);
    return -1;
}

// Whether an element read from an object had both sync fields (`syncVersion`, `synced`): the
// on-read upgrade of old board files adds them when they are missing.
template <typename K> bool has_sync_fields(std::uint64_t seen) {
    // Looked up at compile time in K's table, so renaming either key there without changing it
    // here would make this function answer true for that kind.
    constexpr int version = json::detail::find_field<K>("syncVersion", 0);
    constexpr int synced = json::detail::find_field<K>("synced", 0);
    // Connector ends have no sync fields and so always pass. For an image, syncVersion has index
    // 21 and synced 22, so bits 21 and 22 of the mask must both be set. The mask is needed because
    // the tables fill in 1 and false for missing keys, after which the struct alone can't tell a
    // given value from a default. Being 64 bits wide, it has room for field indexes up to 63.
    if constexpr (version < 0 || synced < 0)
        return true;
    else
        return (seen >> version & 1) && (seen >> synced & 1);
}

// The reader of board-file text for get_board: also notes whether the on-read upgrade of old
// files would change the document (an element object without both sync fields, or one read the
// two-pass way, which is not judged).
struct UpgradeCheckingReader : json::TextReader {
    using TextReader::TextReader;
    // Starts true and is only cleared during reading, so a single element without both fields
    // settles it for the whole text. It needs a new reader for each document, and means something
    // only once the read has succeeded.
    bool upgrade_free = true;
};

// An internally tagged union read by either reader: an object with its tag anywhere, or an array
// whose first value is the tag. `sync_fields`, when given, is cleared unless the value was an
// array or an object read in one pass that had both sync fields.
template <typename V, typename Src>
bool read_tagged(const TagRule& rule, Src& in, V& out, bool* sync_fields = nullptr) {
    // Only looks at the next value; each branch consumes it in its own way.
    switch (in.peek()) {
    case json::Next::Object: {
        // The one-pass attempt needs a reader over text. A reader over a parsed value skips it at
        // compile time and goes straight to the tag scan. Readers derived from TextReader take
        // this path too.
        if constexpr (std::is_base_of_v<json::TextReader, Src>) {
            std::uint64_t seen = 0;
            if (read_tag_first(rule, in, out, seen) == 1) {
                // The mask is consulted only after a successful one-pass read, as it may be
                // incomplete otherwise. The visit picks the kind now held by the output, because
                // each kind has its sync fields at other indexes.
                if (sync_fields &&
                    !std::visit(
                        [&](const auto& k) { return has_sync_fields<std::decay_t<decltype(k)>>(seen); }, out))
                    *sync_fields = false;
                return true;
            }
        }
        // Cleared before the second reading even starts. An element whose "type" comes after "id"
        // therefore counts as needing the upgrade even when it has both sync fields; that errs on
        // the side of an upgrade that changes nothing.
        if (sync_fields)
            *sync_fields = false;
        // The scan comes first because the alternative to fill must be known before its fields can
        // be read. When it finds no usable tag, the failure it leaves in the reader is the one the
        // caller sees.
        const int v = scan_object_tag(rule, in);
        if (v < 0)
            return false;
        // Reads the object from its start, tag included. No table lists the tag's key, so it is
        // passed over like any unknown key.
        return with_alternative(out, v, [&](auto& k) { return json::read_record(in, k); });
    }
    // Positional form: the tag, then the fields in table order. ["free", 3, 4] gives a
    // FreeEndpoint with x 3 and y 4. The sync flag is left alone here, so an array neither sets
    // nor clears it.
    case json::Next::Array: {
        json::Seq seq;
        // The seq opened by the tag reading is handed on to the field reading, which carries on
        // with the second value; a new seq would lose the place in the array.
        const int v = read_array_tag(rule, in, seq);
        if (v < 0)
            return false;
        return with_alternative(out, v, [&](auto& k) { return json::detail::read_array_fields(in, seq, k); });
    }
    // Null, numbers, strings and booleans are refused: there is no short form such as a bare tag.
    default:
        return in.invalid_type(rule.expected_enum);
    }
}

// The tag is written by hand before the table's fields, inside the same object. A table must
// therefore not list a field with the tag's key, or the key would be written twice. The name comes
// from the variant's index, so a connector, index 6, is written as "connector".
template <typename V> void write_tagged(const TagRule& rule, json::Writer& w, const V& v) {
    w.begin_object();
    w.key(rule.key);
    w.string(rule.names[v.index()]);
    std::visit([&](const auto& k) { json::write_record_fields(w, k); }, v);
    w.end_object();
}

} // namespace detail

// clang-format off
constexpr auto json_record(json::Of<CropRect>) {
    using namespace json::describe;
    // All four numbers must be given. The image's table marks crop as optional, not lenient, so
    // the dropping of bad values does not apply to a crop that lacks one.
    return record<CropRect>("struct CropRect",
        field("x",      &CropRect::x,      required, needs_value),
        field("y",      &CropRect::y,      required, needs_value),
        field("width",  &CropRect::width,  required, needs_value),
        field("height", &CropRect::height, required, needs_value)).surplus_counted();
}

// Only the indent is forgiving: an item with "indent": "x" is kept without an indent, while an
// item without its text or completed flag fails. The codec is named here because the plain one for
// 64-bit integers does not apply the rounding rule.
constexpr auto json_record(json::Of<TodoItem>) {
    using namespace json::describe;
    return record<TodoItem>("struct TodoItem",
        field("id",        &TodoItem::id,        required, needs_value),
        field("text",      &TodoItem::text,      required, needs_value),
        field("completed", &TodoItem::completed, required, needs_value),
        field_as<detail::IndentCodec>("indent", &TodoItem::indent, lenient, may_leave_off)).surplus_counted();
}

// Same shape as a free endpoint but a record of its own, without a tag: a control point is written
// as a bare object with x and y.
constexpr auto json_record(json::Of<ControlPoint>) {
    using namespace json::describe;
    return record<ControlPoint>("struct ControlPoint",
        field("x", &ControlPoint::x, required, needs_value),
        field("y", &ControlPoint::y, required, needs_value)).surplus_counted();
}

// Describes only the fields after "kind". The element id is taken as plain text, so nothing here
// checks that such an element exists on the board.
constexpr auto json_record(json::Of<AttachedEndpoint>) {
    using namespace json::describe;
    return record<AttachedEndpoint>("struct variant ConnectorEndpoint::Attached",
        field("elementId", &AttachedEndpoint::element_id, required, needs_value),
        field("anchor",    &AttachedEndpoint::anchor,     required, needs_value)).surplus_counted();
}

// In the array form the tag stands before these two, so x is the second value of the array and y
// the third.
constexpr auto json_record(json::Of<FreeEndpoint>) {
    using namespace json::describe;
    return record<FreeEndpoint>("struct variant ConnectorEndpoint::Free",
        field("x", &FreeEndpoint::x, required, needs_value),
        field("y", &FreeEndpoint::y, required, needs_value)).surplus_counted();
}
// clang-format on

} // namespace tobrel::model

namespace tobrel::json {
// Stands between the tables because the connector's table below has two fields of this type, and
// C++ requires an explicit specialisation to be declared before any use that would instantiate the
// general template.
template <> struct Codec<model::ConnectorEndpoint> {
    static constexpr std::string_view expecting = "internally tagged enum ConnectorEndpoint";
    // No sync flag is passed, so an endpoint with its "kind" in a later place is read in two
    // passes without making the board count as needing the upgrade.
    template <typename Src> static bool read(Src& in, model::ConnectorEndpoint& out) {
        return model::detail::read_tagged(model::detail::ENDPOINT_TAG, in, out.value);
    }
    static void write(Writer& w, const model::ConnectorEndpoint& v) {
        model::detail::write_tagged(model::detail::ENDPOINT_TAG, w, v.value);
    }
};
} // namespace tobrel::json

namespace tobrel::model {

// The thirteen common fields stand first (id to opacity) and last (syncVersion, synced) in every
// kind; mirroredX and mirroredY sit at a place of each kind's own.
// clang-format off
constexpr auto json_record(json::Of<ImageElement>) {
    using namespace json::describe;
    using E = ImageElement;
    // In the array form values go by position, so only a tail can be left off. The last field that
    // needs a value is title, the sixteenth, so an image takes at least 17 values with its tag.
    // The optional locked and thumbnailSrc need their places filled too, or later values would
    // shift. parentColumn is the only field in these tables that is written as null when absent.
    return record<E>("struct variant Element::Image",
        //    key                    member                    rule                   array form
        field("id",                  &E::id,                   required,              needs_value),
        field("x",                   &E::x,                    required,              needs_value),
        field("y",                   &E::y,                    required,              needs_value),
        field("width",               &E::width,                required,              needs_value),
        field("height",              &E::height,               required,              needs_value),
        field("rotation",            &E::rotation,             required_or(0.0),      may_leave_off),
        field("zIndex",              &E::z_index,              required,              needs_value),
        field("locked",              &E::locked,               optional,              needs_value),
        field("opacity",             &E::opacity,              optional,              may_leave_off),
        field("src",                 &E::src,                  required,              needs_value),
        field("originalWidth",       &E::original_width,       required,              needs_value),
        field("originalHeight",      &E::original_height,      required,              needs_value),
        field("parentColumn",        &E::parent_column,        optional_written_null, needs_value),
        field("thumbnailSrc",        &E::thumbnail_src,        optional,              needs_value),
        field("crop",                &E::crop,                 optional,              may_leave_off),
        field("title",               &E::title,                optional,              needs_value),
        field("isPlaceholder",       &E::is_placeholder,       optional,              may_leave_off),
        field("mirroredX",           &E::mirrored_x,           lenient,               may_leave_off),
        field("mirroredY",           &E::mirrored_y,           lenient,               may_leave_off),
        field("pendingOptimization", &E::pending_optimization, lenient,               may_leave_off),
        field("originalSrc",         &E::original_src,         lenient,               may_leave_off),
        field("syncVersion",         &E::sync_version,         required_or(1),        may_leave_off),
        field("synced",              &E::synced,               required_or(false),    may_leave_off)).surplus_counted();
}

// As an array a note takes at least 13 values: the tag and the fields up to color. The roadmap
// reference has its own codec and is lenient, so a malformed one is lost while the note itself is
// kept.
constexpr auto json_record(json::Of<NoteElement>) {
    using namespace json::describe;
    using E = NoteElement;
    return record<E>("struct variant Element::Note",
        field("id",             &E::id,               required,           needs_value),
        field("x",              &E::x,                required,           needs_value),
        field("y",              &E::y,                required,           needs_value),
        field("width",          &E::width,            required,           needs_value),
        field("height",         &E::height,           required,           needs_value),
        field("rotation",       &E::rotation,         required_or(0.0),   may_leave_off),
        field("zIndex",         &E::z_index,          required,           needs_value),
        field("locked",         &E::locked,           optional,           needs_value),
        field("opacity",        &E::opacity,          optional,           may_leave_off),
        field("title",          &E::title,            required,           needs_value),
        field("content",        &E::content,          required,           needs_value),
        field("color",          &E::color,            optional,           needs_value),
        field("mirroredX",      &E::mirrored_x,       lenient,            may_leave_off),
        field("mirroredY",      &E::mirrored_y,       lenient,            may_leave_off),
        field("colorSlotIndex", &E::color_slot_index, lenient,            may_leave_off),
        field_as<detail::RoadmapRefCodec>(
              "roadmapRef",     &E::roadmap_ref,      lenient,            may_leave_off),
        field("syncVersion",    &E::sync_version,     required_or(1),     may_leave_off),
        field("synced",         &E::synced,           required_or(false), may_leave_off)).surplus_counted();
}

// At least 12 values as an array: the tag and the fields up to color. The title came to be lenient
// here, unlike the required one of a note. colorSlotIndex uses the plain integer codec; the
// rounding of indents does not extend to it.
constexpr auto json_record(json::Of<TodoElement>) {
    using namespace json::describe;
    using E = TodoElement;
    return record<E>("struct variant Element::Todo",
        field("id",             &E::id,               required,           needs_value),
        field("x",              &E::x,                required,           needs_value),
        field("y",              &E::y,                required,           needs_value),
        field("width",          &E::width,            required,           needs_value),
        field("height",         &E::height,           required,           needs_value),
        field("rotation",       &E::rotation,         required_or(0.0),   may_leave_off),
        field("zIndex",         &E::z_index,          required,           needs_value),
        field("locked",         &E::locked,           optional,           needs_value),
        field("opacity",        &E::opacity,          optional,           may_leave_off),
        field("items",          &E::items,            required,           needs_value),
        field("color",          &E::color,            optional,           needs_value),
        field("mirroredX",      &E::mirrored_x,       lenient,            may_leave_off),
        field("mirroredY",      &E::mirrored_y,       lenient,            may_leave_off),
        field("title",          &E::title,            lenient,            may_leave_off),
        field("colorSlotIndex", &E::color_slot_index, lenient,            may_leave_off),
        field("syncVersion",    &E::sync_version,     required_or(1),     may_leave_off),
        field("synced",         &E::synced,           required_or(false), may_leave_off)).surplus_counted();
}

constexpr auto json_record(json::Of<SwatchElement>) {
    using namespace json::describe;
    using E = SwatchElement;
    return record<E>("struct variant Element::Swatch",
        field("id",          &E::id,           required,           needs_value),
        field("x",           &E::x,            required,           needs_value),
        field("y",           &E::y,            required,           needs_value),
        field("width",       &E::width,        required,           needs_value),
        field("height",      &E::height,       required,           needs_value),
        field("rotation",    &E::rotation,     required_or(0.0),   may_leave_off),
        field("zIndex",      &E::z_index,      required,           needs_value),
        field("locked",      &E::locked,       optional,           needs_value),
        field("opacity",     &E::opacity,      optional,           may_leave_off),
        field("color",       &E::color,        required,           needs_value),
        field("mirroredX",   &E::mirrored_x,   lenient,            may_leave_off),
        field("mirroredY",   &E::mirrored_y,   lenient,            may_leave_off),
        field("title",       &E::title,        lenient,            may_leave_off),
        field("syncVersion", &E::sync_version, required_or(1),     may_leave_off),
        field("synced",      &E::synced,       required_or(false), may_leave_off)).surplus_counted();
}

// The children are plain ids, not nested elements, so reading a column doesn't look them up. The
// array form takes at least 14 values, up to titleFontSize.
constexpr auto json_record(json::Of<ColumnElement>) {
    using namespace json::describe;
    using E = ColumnElement;
    return record<E>("struct variant Element::Column",
        field("id",            &E::id,              required,           needs_value),
        field("x",             &E::x,               required,           needs_value),
        field("y",             &E::y,               required,           needs_value),
        field("width",         &E::width,           required,           needs_value),
        field("height",        &E::height,          required,           needs_value),
        field("rotation",      &E::rotation,        required_or(0.0),   may_leave_off),
        field("zIndex",        &E::z_index,         required,           needs_value),
        field("locked",        &E::locked,          optional,           needs_value),
        field("opacity",       &E::opacity,         optional,           may_leave_off),
        field("title",         &E::title,           required,           needs_value),
        field("children",      &E::children,        required,           needs_value),
        field("padding",       &E::padding,         required,           needs_value),
        field("titleFontSize", &E::title_font_size, required,           needs_value),
        field("mirroredX",     &E::mirrored_x,      lenient,            may_leave_off),
        field("mirroredY",     &E::mirrored_y,      lenient,            may_leave_off),
        field("syncVersion",   &E::sync_version,    required_or(1),     may_leave_off),
        field("synced",        &E::synced,          required_or(false), may_leave_off)).surplus_counted();
}

// linkType is read as any text, and both targetBoardId and url are optional, so a link with
// neither of them is accepted; code that follows links must cope with that. The array form takes
// at least 15 values, up to previewImageSrc.
constexpr auto json_record(json::Of<LinkElement>) {
    using namespace json::describe;
    using E = LinkElement;
    return record<E>("struct variant Element::Link",
        field("id",              &E::id,                required,           needs_value),
        field("x",               &E::x,                 required,           needs_value),
        field("y",               &E::y,                 required,           needs_value),
        field("width",           &E::width,             required,           needs_value),
        field("height",          &E::height,            required,           needs_value),
        field("rotation",        &E::rotation,          required_or(0.0),   may_leave_off),
        field("zIndex",          &E::z_index,           required,           needs_value),
        field("locked",          &E::locked,            optional,           needs_value),
        field("opacity",         &E::opacity,           optional,           may_leave_off),
        field("linkType",        &E::link_type,         required,           needs_value),
        field("targetBoardId",   &E::target_board_id,   optional,           needs_value),
        field("url",             &E::url,               optional,           needs_value),
        field("label",           &E::label,             required,           needs_value),
        field("previewImageSrc", &E::preview_image_src, optional,           needs_value),
        field("mirroredX",       &E::mirrored_x,        lenient,            may_leave_off),
        field("mirroredY",       &E::mirrored_y,        lenient,            may_leave_off),
        field("syncVersion",     &E::sync_version,      required_or(1),     may_leave_off),
        field("synced",          &E::synced,            required_or(false), may_leave_off)).surplus_counted();
}

// The two ends are required and go through the endpoint codec above, each with its own "kind". The
// styling fields are optional but still hold their places in the array form, which takes at least
// 20 values, up to labelFontSize.
constexpr auto json_record(json::Of<ConnectorElement>) {
    using namespace json::describe;
    using E = ConnectorElement;
    return record<E>("struct variant Element::Connector",
        field("id",             &E::id,              required,           needs_value),
        field("x",              &E::x,               required,           needs_value),
        field("y",              &E::y,               required,           needs_value),
        field("width",          &E::width,           required,           needs_value),
        field("height",         &E::height,          required,           needs_value),
        field("rotation",       &E::rotation,        required_or(0.0),   may_leave_off),
        field("zIndex",         &E::z_index,         required,           needs_value),
        field("locked",         &E::locked,          optional,           needs_value),
        field("opacity",        &E::opacity,         optional,           may_leave_off),
        field("startEndpoint",  &E::start_endpoint,  required,           needs_value),
        field("endEndpoint",    &E::end_endpoint,    required,           needs_value),
        field("lineColor",      &E::line_color,      optional,           needs_value),
        field("lineThickness",  &E::line_thickness,  optional,           needs_value),
        field("dashStyle",      &E::dash_style,      optional,           needs_value),
        field("arrowDirection", &E::arrow_direction, optional,           needs_value),
        field("lineType",       &E::line_type,       optional,           needs_value),
        field("controlPoint",   &E::control_point,   optional,           needs_value),
        field("label",          &E::label,           optional,           needs_value),
        field("labelFontSize",  &E::label_font_size, optional,           needs_value),
        field("mirroredX",      &E::mirrored_x,      lenient,            may_leave_off),
        field("mirroredY",      &E::mirrored_y,      lenient,            may_leave_off),
        field("syncVersion",    &E::sync_version,    required_or(1),     may_leave_off),
        field("synced",         &E::synced,          required_or(false), may_leave_off)).surplus_counted();
}
// clang-format on

} // namespace tobrel::model

namespace tobrel::model {
// Element lists of large boards emptied for the next read (the element cache gives back a list it
// drops when no one else holds it).
KeptBuffers<std::vector<Element>>& kept_element_lists();
} // namespace tobrel::model

namespace tobrel::json {
// This and the specialisations below must be visible wherever element lists are read. A source
// file that used the general templates instead would break the one-definition rule, so include
// this header there and not only the one with the structs.
template <> inline constexpr bool reserve_ahead<model::Element> = true;
// The address stays valid until the program ends: kept_element_lists makes its store once, on the
// first call, and never deletes it. All reads of element lists share that one store.
template <> struct KeptLists<model::Element> {
    static KeptBuffers<std::vector<model::Element>>* store() { return &model::kept_element_lists(); }
};

// The entry point for one element in both directions. It works on the variant inside the element,
// whose index alone decides the kind, so there is no separate type field to keep in step.
template <> struct Codec<model::Element> {
    static constexpr std::string_view expecting = "internally tagged enum Element";
    template <typename Src> static bool read(Src& in, model::Element& out) {
        // Decided at compile time, since only this reader has the upgrade_free member and the call
        // would not compile for the others. The match is exact: a reader derived from it would
        // take the other branch and leave its flag at true.
        if constexpr (std::is_same_v<Src, model::detail::UpgradeCheckingReader>)
            return model::detail::read_tagged(model::detail::ELEMENT_TAG, in, out.kind, &in.upgrade_free);
        else
            return model::detail::read_tagged(model::detail::ELEMENT_TAG, in, out.kind);
    }
    // Non-finite numbers show up in the writer's state, not in a result here, so a caller has to
    // check the writer after the last element, as serialize_element does before it cuts back its
    // output.
    static void write(Writer& w, const model::Element& v) {
        model::detail::write_tagged(model::detail::ELEMENT_TAG, w, v.kind);
    }
};
} // namespace tobrel::json
