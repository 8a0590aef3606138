/*
 * Brings board names, board settings and elements within the limits the storage layer accepts, by
 * three separate routes. On a save, `sanitize_element` first shortens or replaces what can be
 * changed quietly, and `validate_element` then refuses what is left with a message for the user.
 * The order matters: a field such as a swatch colour is only repaired and has no check behind it.
 * `make_element_savable` and `savable_board_name` are the route that doesn't refuse, turning each
 * value the validation would reject into one it accepts. The two routes hold the same rules twice,
 * so a new check in the validation needs a matching repair there. No function here keeps state
 * between calls.
 */
#include "storage/sanitize.h"

#include "model/board.h"
#include "security/validate.h"
#include "storage/limits.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tobrel::storage {
namespace {

using model::Element;

void cut_optional(std::optional<std::string>& text, std::size_t n) {
    if (text)
        cut_chars(*text, n);
}

std::string quote_id(std::string_view id) {
    return "'" + std::string(id) + "'";
}

Result<void> no_markup(std::string_view id, std::string_view field, std::string_view text) {
    if (text.find_first_of("<>") == std::string_view::npos)
        return {};
    return fail("Element " + quote_id(id) + ": " + std::string(field) + " cannot contain < or > characters");
}

// An unset text passes, since there is nothing in it to check.
Result<void> no_markup_opt(std::string_view id, std::string_view field,
                           const std::optional<std::string>& text) {
    return text ? no_markup(id, field, *text) : Result<void>{};
}

Result<void> check_coordinate(std::string_view id, const char* axis, double v) {
    // This has to come before the range test: a NaN compares false with both bounds and would pass
    // it.
    if (!std::isfinite(v))
        return fail("Element " + quote_id(id) + ": " + axis + " must be a finite number");
    if (v < -MAX_COORDINATE || v > MAX_COORDINATE)
        return fail("Element " + quote_id(id) + ": " + axis + " value " + shortest_number(v) +
                    " is out of range (must be between " + shortest_number(-MAX_COORDINATE) + " and " +
                    shortest_number(MAX_COORDINATE) + ")");
    return {};
}

Result<void> check_size(std::string_view id, const char* what, double v) {
    if (!std::isfinite(v) || !(v > 0))
        return fail("Element " + quote_id(id) + ": " + what + " must be a positive finite number");
    if (v > MAX_SIZE)
        return fail("Element " + quote_id(id) + ": " + what + " value " + shortest_number(v) +
                    " exceeds maximum of " + shortest_number(MAX_SIZE));
    return {};
}

// Checks only the form of an attachment: the id's pattern and the anchor's name. Whether the board
// has an element with that id is not looked up. A free endpoint has neither and passes.
Result<void> check_endpoint(const model::ConnectorElement& c, const model::ConnectorEndpoint& ep,
                            const char* which) {
    const auto* attached = std::get_if<model::AttachedEndpoint>(&ep.value);
    if (!attached)
        return {};
    if (!security::id_pattern_matches(attached->element_id))
        return fail("Connector " + quote_id(c.id) + ": invalid " + which + " elementId");
    if (!is_valid_anchor(attached->anchor))
        return fail("Connector " + quote_id(c.id) + ": invalid " + which + " anchor " +
                    quote_id(attached->anchor));
    return {};
}

// An unset value passes, so an absent style is not an error. The comparison is exact, so "Solid"
// is refused where "solid" is allowed.
Result<void> check_enum(const model::ConnectorElement& c, const char* field,
                        const std::optional<std::string>& v,
                        std::initializer_list<std::string_view> allowed) {
    if (!v)
        return {};
    if (std::find(allowed.begin(), allowed.end(), *v) != allowed.end())
        return {};
    return fail("Connector " + quote_id(c.id) + ": invalid " + field + " " + quote_id(*v));
}

Result<void> validate_connector(const model::ConnectorElement& c) {
    if (auto r = no_markup_opt(c.id, "label", c.label); !r)
        return r;
    if (auto r = check_endpoint(c, c.start_endpoint, "startEndpoint"); !r)
        return r;
    if (auto r = check_endpoint(c, c.end_endpoint, "endEndpoint"); !r)
        return r;
    // The refused colour is quoted only up to QUOTE_CHARS, so an over-long value cannot swell the
    // message.
    if (c.line_color && !is_hex_color(*c.line_color))
        return fail("Element " + quote_id(c.id) + ": invalid lineColor " +
                    quote_id(first_chars(*c.line_color, QUOTE_CHARS)));
    if (auto r = check_enum(c, "dashStyle", c.dash_style, {"solid", "dashed", "dotted"}); !r)
        return r;
    if (auto r = check_enum(c, "arrowDirection", c.arrow_direction, {"start", "end", "both", "none"}); !r)
        return r;
    return check_enum(c, "lineType", c.line_type, {"straight", "quadratic"});
}

} // namespace

// Changes the element in place and reports nothing, so a caller cannot tell from it that text was
// cut. Optional titles that are unset stay unset.
void sanitize_element(Element& element) {
    if (auto* e = element.as<Element::Image>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Note>()) {
        cut_chars(e->title, MAX_TITLE_CHARS);
        cut_chars(e->content, MAX_NOTE_CONTENT_CHARS);
    } else if (auto* e = element.as<Element::Todo>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
        // Items beyond the limit are dropped from the end, before the loop, so it only works on
        // those that stay.
        if (e->items.size() > MAX_TODO_ITEMS)
            e->items.resize(MAX_TODO_ITEMS);
        for (auto& item : e->items) {
            cut_chars(item.text, MAX_TODO_TEXT_CHARS);
            // An indent of 5 becomes 3 and one of -1 becomes 0; an unset indent is left unset.
            if (item.indent)
                item.indent = std::clamp<std::int64_t>(*item.indent, 0, 3);
        }
    } else if (auto* e = element.as<Element::Swatch>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
        if (!is_hex_color(e->color))
            e->color = FALLBACK_SWATCH_COLOR;
    } else if (auto* e = element.as<Element::Column>()) {
        cut_chars(e->title, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Link>()) {
        cut_chars(e->label, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Connector>()) {
        cut_optional(e->label, MAX_TITLE_CHARS);
    }
}

// Stops at the first failure, so the message names one field even when several are wrong. Both 0
// and 360 are accepted as rotations.
Result<void> validate_element_geometry(std::string_view id, double x, double y, double width, double height,
                                       double rotation) {
    if (auto r = check_coordinate(id, "x", x); !r)
        return r;
    if (auto r = check_coordinate(id, "y", y); !r)
        return r;
    if (auto r = check_size(id, "width", width); !r)
        return r;
    if (auto r = check_size(id, "height", height); !r)
        return r;
    if (!std::isfinite(rotation) || rotation < 0 || rotation > 360)
        return fail("Element " + quote_id(id) + ": rotation must be between 0 and 360");
    return {};
}

// Geometry is checked first and for every kind; the visitor compiles only while each kind has
// these members. The first failure is returned, and the element is never changed.
Result<void> validate_element(const Element& element) {
    auto geometry = std::visit(
        [](const auto& k) {
            return validate_element_geometry(k.id, k.x, k.y, k.width, k.height, k.rotation);
        },
        element.kind);
    if (!geometry)
        return geometry;

    if (const auto* e = element.as<Element::Image>())
        return no_markup_opt(e->id, "title", e->title);
    if (const auto* e = element.as<Element::Note>()) {
        if (auto r = no_markup(e->id, "title", e->title); !r)
            return r;
        return no_markup(e->id, "content", e->content);
    }
    if (const auto* e = element.as<Element::Todo>()) {
        for (const auto& item : e->items)
            if (auto r = no_markup(e->id, "todo item text", item.text); !r)
                return r;
        return {};
    }
    if (const auto* e = element.as<Element::Column>())
        return no_markup(e->id, "title", e->title);
    if (const auto* e = element.as<Element::Link>()) {
        if (auto r = no_markup(e->id, "label", e->label); !r)
            return r;
        // A link without a target is valid. With one, the id check's own error is wrapped so that
        // the message also names the link.
        if (e->target_board_id)
            if (auto r = security::validate_id(*e->target_board_id, "target_board"); !r)
                return fail("Invalid targetBoardId in link " + quote_id(first_chars(e->id, QUOTE_CHARS)) +
                            ": " + r.error());
        return {};
    }
    if (const auto* e = element.as<Element::Connector>())
        return validate_connector(*e);
    return {};
}

// Each colour is judged alone: a bad light background is unset while a good dark one stays.
// Nothing is refused, so a save goes on without the dropped colour.
void drop_invalid_setting_colors(model::BoardSettings& settings) {
    auto drop = [](std::optional<std::string>& c) {
        if (c && !is_hex_color(*c))
            c.reset();
    };
    if (settings.background_color) {
        drop(settings.background_color->light);
        drop(settings.background_color->dark);
    }
    drop(settings.default_note_color);
    drop(settings.default_todo_color);
}

namespace {

// "<" and ">" become single guillemets, which read the same and are not markup.
bool unmark(std::string& text) {
    // Text without markup is left as it is, with no new string built. The result tells whether
    // anything was replaced.
    if (text.find_first_of("<>") == std::string::npos)
        return false;
    std::string out;
    // Each replacement takes three bytes in UTF-8 instead of one, so the 8 spare bytes cover four
    // of them before the string has to grow.
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '<')
            out += "\u2039";
        else if (c == '>')
            out += "\u203A";
        else
            out += c;
    }
    text = std::move(out);
    return true;
}

void unmark_optional(std::optional<std::string>& text) {
    if (text)
        unmark(*text);
}

// Infinity and NaN become 0, not the nearest bound; a finite value beyond the range moves to the
// bound it passed.
double clamp_coordinate(double v) {
    if (!std::isfinite(v))
        return 0;
    return std::clamp(v, -MAX_COORDINATE, MAX_COORDINATE);
}

// Zero, negative and non-finite sizes become 1, because validation demands a size above zero;
// infinity also gives 1, not MAX_SIZE.
double clamp_size(double v) {
    if (!std::isfinite(v) || !(v > 0))
        return 1;
    return std::min(v, MAX_SIZE);
}

// Wraps a finite angle instead of cutting it, so the element keeps its orientation: 450 gives 90,
// and -90 stays -90 after `fmod` and then gives 270. The early return keeps 360 itself, which
// `fmod` would turn into 0.
double clamp_rotation(double v) {
    if (!std::isfinite(v))
        return 0;
    if (v >= 0 && v <= 360)
        return v;
    double r = std::fmod(v, 360.0);
    if (r < 0)
        r += 360.0;
    return r;
}

// Replaces a bad attachment with a free point at the given position, so the connector itself
// survives. Id and anchor must both be good for the attachment to stay.
void free_if_unusable(model::ConnectorEndpoint& ep, double x, double y) {
    const auto* attached = std::get_if<model::AttachedEndpoint>(&ep.value);
    if (!attached)
        return;
    if (security::id_pattern_matches(attached->element_id) && is_valid_anchor(attached->anchor))
        return;
    ep.value = model::FreeEndpoint{x, y};
}

// The repairing counterpart of `check_enum`: the lists passed here must match those in
// `validate_connector`, or a repaired connector could still be refused.
template <typename T>
void drop_unless_one_of(std::optional<T>& v, std::initializer_list<std::string_view> allowed) {
    if (v && std::find(allowed.begin(), allowed.end(), *v) == allowed.end())
        v.reset();
}

} // namespace

// The steps depend on their order. Replacing markup makes the name longer in bytes, so the cut
// comes after it, and the test for an empty name comes last because the earlier steps can leave
// only spaces.
std::string savable_board_name(std::string name) {
    std::erase(name, '\0');
    unmark(name);
    if (name.size() > MAX_BOARD_NAME_BYTES) {
        std::size_t end = MAX_BOARD_NAME_BYTES;
        // `name[end]` is the first byte to be cut off. While it is a UTF-8 continuation byte
        // (10xxxxxx), the cut would split a character, so it moves back. With a three-byte
        // character starting one byte before the limit, `end` steps back once and the whole
        // character goes.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        name.resize(end);
    }
    // Trimming serves only this test; a name with other characters keeps its outer spaces.
    if (trim_unicode_space(name).empty())
        name = "Untitled";
    return name;
}

void make_element_savable(Element& element) {
    // What sanitising repairs the save repairs again silently; only what validation refuses is
    // mended here.
    std::visit(
        [](auto& k) {
            k.x = clamp_coordinate(k.x);
            k.y = clamp_coordinate(k.y);
            k.width = clamp_size(k.width);
            k.height = clamp_size(k.height);
            k.rotation = clamp_rotation(k.rotation);
            // An opacity of 1.7 becomes 1, -0.2 becomes 0 and NaN becomes 1, fully opaque; an
            // unset one stays unset.
            if (k.opacity && !(std::isfinite(*k.opacity) && *k.opacity >= 0 && *k.opacity <= 1))
                k.opacity = std::isfinite(*k.opacity) ? std::clamp(*k.opacity, 0.0, 1.0) : 1.0;
        },
        element.kind);
    if (auto* e = element.as<Element::Image>()) {
        unmark_optional(e->title);
    } else if (auto* e = element.as<Element::Note>()) {
        unmark(e->title);
        unmark(e->content);
    } else if (auto* e = element.as<Element::Todo>()) {
        for (auto& item : e->items)
            unmark(item.text);
    } else if (auto* e = element.as<Element::Column>()) {
        unmark(e->title);
    } else if (auto* e = element.as<Element::Link>()) {
        unmark(e->label);
        // Only the target is cleared; the link and its label stay.
        if (e->target_board_id && !security::validate_id(*e->target_board_id, "target_board"))
            e->target_board_id.reset();
    } else if (auto* e = element.as<Element::Connector>()) {
        unmark_optional(e->label);
        // Freed ends go to opposite corners of the connector's box, start at x, y and end at x +
        // width, y + height. This relies on the geometry having been clamped above, so that both
        // points are finite.
        free_if_unusable(e->start_endpoint, e->x, e->y);
        free_if_unusable(e->end_endpoint, e->x + e->width, e->y + e->height);
        if (e->line_color && !is_hex_color(*e->line_color))
            e->line_color.reset();
        drop_unless_one_of(e->dash_style, {"solid", "dashed", "dotted"});
        drop_unless_one_of(e->arrow_direction, {"start", "end", "both", "none"});
        drop_unless_one_of(e->line_type, {"straight", "quadratic"});
    }
}

} // namespace tobrel::storage
