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
    if (text) cut_chars(*text, n);
}

std::string quote_id(std::string_view id) { return "'" + std::string(id) + "'"; }

Result<void> no_markup(std::string_view id, std::string_view field, std::string_view text) {
    if (text.find_first_of("<>") == std::string_view::npos) return {};
    return fail("Element " + quote_id(id) + ": " + std::string(field) + " cannot contain < or > characters");
}

Result<void> no_markup_opt(std::string_view id, std::string_view field, const std::optional<std::string>& text) {
    return text ? no_markup(id, field, *text) : Result<void>{};
}

Result<void> check_coordinate(std::string_view id, const char* axis, double v) {
    if (!std::isfinite(v)) return fail("Element " + quote_id(id) + ": " + axis + " must be a finite number");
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
        return fail("Element " + quote_id(id) + ": " + what + " value " + shortest_number(v) + " exceeds maximum of " +
                    shortest_number(MAX_SIZE));
    return {};
}

Result<void> check_endpoint(const model::ConnectorElement& c, const model::ConnectorEndpoint& ep, const char* which) {
    const auto* attached = std::get_if<model::AttachedEndpoint>(&ep.value);
    if (!attached) return {};
    if (!security::id_pattern_matches(attached->element_id))
        return fail("Connector " + quote_id(c.id) + ": invalid " + which + " elementId");
    if (!is_valid_anchor(attached->anchor))
        return fail("Connector " + quote_id(c.id) + ": invalid " + which + " anchor " + quote_id(attached->anchor));
    return {};
}

Result<void> check_enum(const model::ConnectorElement& c, const char* field, const std::optional<std::string>& v,
                        std::initializer_list<std::string_view> allowed) {
    if (!v) return {};
    if (std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return {};
    return fail("Connector " + quote_id(c.id) + ": invalid " + field + " " + quote_id(*v));
}

Result<void> validate_connector(const model::ConnectorElement& c) {
    if (auto r = no_markup_opt(c.id, "label", c.label); !r) return r;
    if (auto r = check_endpoint(c, c.start_endpoint, "startEndpoint"); !r) return r;
    if (auto r = check_endpoint(c, c.end_endpoint, "endEndpoint"); !r) return r;
    if (c.line_color && !is_hex_color(*c.line_color))
        return fail("Element " + quote_id(c.id) + ": invalid lineColor " + quote_id(first_chars(*c.line_color, QUOTE_CHARS)));
    if (auto r = check_enum(c, "dashStyle", c.dash_style, {"solid", "dashed", "dotted"}); !r) return r;
    if (auto r = check_enum(c, "arrowDirection", c.arrow_direction, {"start", "end", "both", "none"}); !r) return r;
    return check_enum(c, "lineType", c.line_type, {"straight", "quadratic"});
}

} // namespace

void sanitize_element(Element& element) {
    if (auto* e = element.as<Element::Image>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Note>()) {
        cut_chars(e->title, MAX_TITLE_CHARS);
        cut_chars(e->content, MAX_NOTE_CONTENT_CHARS);
    } else if (auto* e = element.as<Element::Todo>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
        if (e->items.size() > MAX_TODO_ITEMS) e->items.resize(MAX_TODO_ITEMS);
        for (auto& item : e->items) {
            cut_chars(item.text, MAX_TODO_TEXT_CHARS);
            if (item.indent) item.indent = std::clamp<std::int64_t>(*item.indent, 0, 3);
        }
    } else if (auto* e = element.as<Element::Swatch>()) {
        cut_optional(e->title, MAX_TITLE_CHARS);
        if (!is_hex_color(e->color)) e->color = FALLBACK_SWATCH_COLOR;
    } else if (auto* e = element.as<Element::Column>()) {
        cut_chars(e->title, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Link>()) {
        cut_chars(e->label, MAX_TITLE_CHARS);
    } else if (auto* e = element.as<Element::Connector>()) {
        cut_optional(e->label, MAX_TITLE_CHARS);
    }
}

Result<void> validate_element_geometry(std::string_view id, double x, double y, double width, double height,
                                       double rotation) {
    if (auto r = check_coordinate(id, "x", x); !r) return r;
    if (auto r = check_coordinate(id, "y", y); !r) return r;
    if (auto r = check_size(id, "width", width); !r) return r;
    if (auto r = check_size(id, "height", height); !r) return r;
    if (!std::isfinite(rotation) || rotation < 0 || rotation > 360)
        return fail("Element " + quote_id(id) + ": rotation must be between 0 and 360");
    return {};
}

Result<void> validate_element(const Element& element) {
    auto geometry = std::visit(
        [](const auto& k) { return validate_element_geometry(k.id, k.x, k.y, k.width, k.height, k.rotation); },
        element.kind);
    if (!geometry) return geometry;

    if (const auto* e = element.as<Element::Image>()) return no_markup_opt(e->id, "title", e->title);
    if (const auto* e = element.as<Element::Note>()) {
        if (auto r = no_markup(e->id, "title", e->title); !r) return r;
        return no_markup(e->id, "content", e->content);
    }
    if (const auto* e = element.as<Element::Todo>()) {
        for (const auto& item : e->items)
            if (auto r = no_markup(e->id, "todo item text", item.text); !r) return r;
        return {};
    }
    if (const auto* e = element.as<Element::Column>()) return no_markup(e->id, "title", e->title);
    if (const auto* e = element.as<Element::Link>()) {
        if (auto r = no_markup(e->id, "label", e->label); !r) return r;
        if (e->target_board_id)
            if (auto r = security::validate_id(*e->target_board_id, "target_board"); !r)
                return fail("Invalid targetBoardId in link " + quote_id(first_chars(e->id, QUOTE_CHARS)) + ": " +
                            r.error());
        return {};
    }
    if (const auto* e = element.as<Element::Connector>()) return validate_connector(*e);
    return {};
}

void drop_invalid_setting_colors(model::BoardSettings& settings) {
    auto drop = [](std::optional<std::string>& c) {
        if (c && !is_hex_color(*c)) c.reset();
    };
    if (settings.background_color) {
        drop(settings.background_color->light);
        drop(settings.background_color->dark);
    }
    drop(settings.default_note_color);
    drop(settings.default_todo_color);
}

} // namespace tobrel::storage
