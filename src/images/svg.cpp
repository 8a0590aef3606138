// SVG detection and sanitising.
//
// The pass is a small tokenizer of our own rather than libxml2's reader: the sanitiser must accept
// comments holding "--" and documents whose elements are still open at the end of the input, both
// of which libxml2 refuses, and it must never expand a declared entity. Character references and
// the five predefined entities are decoded, every filter judges the decoded value, and the output
// is escaped exactly once, so what a consumer reads is exactly what the filters saw.
#include "images/svg.h"
#include "core/ascii.h"
#include "core/utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tobrel::images {
namespace {

// Drops leading (and, when `both`, trailing) Unicode white space of valid UTF-8 text. Not
// utf8::trim_space: the detector trims the start alone, and text after a broken sequence is kept.
std::string_view trim_unicode(std::string_view s, bool both) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const std::size_t n = utf8::decode_at(s, i, cp);
        if (n == 0 || !utf8::is_space(cp))
            break;
        i += n;
    }
    s = s.substr(i);
    if (!both)
        return s;
    // Scan forward remembering where the last non-space ends.
    std::size_t end = 0;
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8::decode_at(s, k, cp);
        if (n == 0) {
            end = s.size();
            break;
        }
        k += n;
        if (!utf8::is_space(cp))
            end = k;
    }
    return s.substr(0, end);
}

bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size())
        return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i)
        if (ascii::lower(s[i]) != lower_prefix[i])
            return false;
    return true;
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
}

// ---- allow lists ------------------------------------------------------------------------------

const std::unordered_set<std::string>& allowed_elements() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (const char* n :
             {"svg", "g", "defs", "symbol", "use", "path", "rect", "circle", "ellipse", "line", "polyline",
              "polygon", "text", "tspan", "title", "desc", "linearGradient", "radialGradient", "stop",
              "clipPath", "mask", "filter", "feGaussianBlur", "feOffset", "feBlend", "feMerge", "feMergeNode",
              "image", "style",
              // Drawing features every browser draws and that fetch nothing:
              // markers, patterns, text on a path and the filter primitives
              // other than feImage (which loads a picture).
              "marker", "pattern", "textPath", "feColorMatrix", "feComponentTransfer", "feFuncR", "feFuncG",
              "feFuncB", "feFuncA", "feComposite", "feFlood", "feTurbulence", "feDisplacementMap",
              "feDiffuseLighting", "feSpecularLighting", "feDistantLight", "fePointLight", "feSpotLight",
              "feMorphology", "feConvolveMatrix", "feTile", "feDropShadow"})
            s.insert(ascii::lower(n));
        return s;
    }();
    return set;
}

const std::unordered_set<std::string_view>& allowed_attributes() {
    static const std::unordered_set<std::string_view> set = {
        "id", "class", "style", "d", "x", "y", "cx", "cy", "r", "rx", "ry", "x1", "y1", "x2", "y2", "width",
        "height", "points", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
        "stroke-dasharray", "stroke-dashoffset", "stroke-miterlimit", "opacity", "fill-opacity",
        "stroke-opacity", "fill-rule", "clip-rule", "color", "display", "visibility", "overflow", "clip-path",
        "filter", "mask", "marker-start", "marker-mid", "marker-end", "transform", "viewBox",
        "preserveAspectRatio", "font-family", "font-size", "font-weight", "font-style", "text-anchor",
        "dominant-baseline", "text-decoration", "letter-spacing", "word-spacing", "writing-mode", "direction",
        "dx", "dy", "rotate", "textLength", "lengthAdjust", "offset", "stop-color", "stop-opacity",
        "gradientUnits", "gradientTransform", "spreadMethod", "fx", "fy", "stdDeviation", "in", "in2",
        "result", "mode", "xmlns", "xmlns:xlink", "version", "href", "xlink:href",
        // how text keeps its white space
        "xml:space",
        // markers, patterns, text on a path
        "markerWidth", "markerHeight", "markerUnits", "refX", "refY", "orient", "patternUnits",
        "patternContentUnits", "patternTransform", "startOffset", "method", "spacing", "side",
        "clipPathUnits", "maskUnits", "maskContentUnits",
        // filter regions and primitives
        "filterUnits", "primitiveUnits", "color-interpolation-filters", "color-interpolation", "type",
        "values", "tableValues", "slope", "intercept", "amplitude", "exponent", "operator", "k1", "k2", "k3",
        "k4", "flood-color", "flood-opacity", "baseFrequency", "numOctaves", "seed", "stitchTiles", "scale",
        "xChannelSelector", "yChannelSelector", "surfaceScale", "diffuseConstant", "specularConstant",
        "specularExponent", "kernelUnitLength", "lighting-color", "azimuth", "elevation", "z", "pointsAtX",
        "pointsAtY", "pointsAtZ", "limitingConeAngle", "radius", "order", "kernelMatrix", "divisor", "bias",
        "targetX", "targetY", "edgeMode", "preserveAlpha"};
    return set;
}

// ---- references ---------------------------------------------------------------------------

bool is_name_start(unsigned char c) {
    return c == ':' || c == '_' || std::isalpha(c) || c >= 0x80;
}
bool is_name_char(unsigned char c) {
    return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

bool is_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

enum class RefOutcome { Decoded, Dropped, Malformed };

// Reads the reference starting at s[i] == '&'. On Decoded the text is appended; on Dropped (a
// named entity other than the five predefined ones: declared or not, it is never expanded)
// nothing is; either way `i` moves past the ";". On Malformed nothing moves.
RefOutcome read_reference(std::string_view s, std::size_t& i, std::string& out, std::string& why) {
    std::size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos) {
        why = "unterminated entity or character reference";
        return RefOutcome::Malformed;
    }
    std::string_view body = s.substr(i + 1, semi - i - 1);
    if (!body.empty() && body[0] == '#') {
        bool hex = body.size() > 1 && body[1] == 'x';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) {
            why = "invalid character reference";
            return RefOutcome::Malformed;
        }
        std::uint32_t cp = 0;
        for (char c : digits) {
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0) {
                why = "invalid character reference";
                return RefOutcome::Malformed;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        if (!is_xml_char(cp)) {
            why = "character reference to a character XML does not allow";
            return RefOutcome::Malformed;
        }
        utf8::append(out, cp);
        i = semi + 1;
        return RefOutcome::Decoded;
    }
    if (body.empty() || !is_name_start(static_cast<unsigned char>(body[0])) ||
        !std::all_of(body.begin(), body.end(),
                     [](char c) { return is_name_char(static_cast<unsigned char>(c)); })) {
        why = "invalid entity reference";
        return RefOutcome::Malformed;
    }
    static const std::pair<std::string_view, char> predefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (auto [name, c] : predefined) {
        if (body == name) {
            out.push_back(c);
            i = semi + 1;
            return RefOutcome::Decoded;
        }
    }
    i = semi + 1;
    return RefOutcome::Dropped;
}

// An attribute value with its references decoded. A "&" that begins no well-formed reference is
// kept as a literal character (it is escaped again on output).
std::string decode_attribute(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::string why;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '&' && read_reference(raw, i, out, why) != RefOutcome::Malformed)
            continue;
        out.push_back(raw[i++]);
    }
    return out;
}

// ---- style and url filtering --------------------------------------------------------------

// CSS escapes resolved, so that a filter sees what a CSS parser would. Backslashes never survive
// (an escaped backslash is dropped too): the result holds no escape a later parser could decode.
std::string decode_css_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '\\') {
            out.push_back(s[i++]);
            continue;
        }
        ++i;
        if (i >= s.size())
            break;
        std::size_t n = 0;
        std::uint32_t cp = 0;
        while (n < 6 && i + n < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + n]))) {
            char c = s[i + n];
            cp = cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : ascii::lower(c) - 'a' + 10);
            ++n;
        }
        if (n > 0) {
            i += n;
            if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n')
                i += 2;
            else if (i < s.size() &&
                     (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f'))
                ++i;
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
            if (cp != '\\')
                utf8::append(out, cp);
            continue;
        }
        if (s[i] == '\n' || s[i] == '\f' || s[i] == '\\') { // an escaped line break, or an escaped backslash
            ++i;
        } else if (s[i] == '\r') {
            i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        } // any other escaped character stands for itself and is copied by the next round
    }
    return out;
}

bool tail_is(const std::string& out, std::string_view lower_pattern) {
    if (out.size() < lower_pattern.size())
        return false;
    return starts_with_ci(std::string_view(out).substr(out.size() - lower_pattern.size()), lower_pattern);
}

// Index just past the ")" closing a "(" already consumed, counting nested parentheses.
std::size_t skip_parens(std::string_view s, std::size_t i) {
    int depth = 1;
    for (; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i + 1;
    }
    return s.size();
}

// The part of `src` from `i` (just past "url(") that a same-document reference takes: optional
// white space and quote, "#", a name with no quote, colon, space, parenthesis, semicolon or
// backslash, the same quote, optional white space and ")". Its length up to and including the ")",
// or 0 when it is anything else.
std::size_t fragment_reference(std::string_view src, std::size_t i) {
    std::size_t k = i;
    while (k < src.size() && is_xml_space(src[k]))
        ++k;
    char quote = 0;
    if (k < src.size() && (src[k] == '"' || src[k] == '\''))
        quote = src[k++];
    if (k >= src.size() || src[k] != '#')
        return 0;
    ++k;
    while (k < src.size() && std::string_view("\"':;()\\").find(src[k]) == std::string_view::npos &&
           !is_xml_space(src[k]))
        ++k;
    if (quote) {
        if (k >= src.size() || src[k] != quote)
            return 0;
        ++k;
    }
    while (k < src.size() && is_xml_space(src[k]))
        ++k;
    if (k >= src.size() || src[k] != ')')
        return 0;
    return k + 1 - i;
}

} // namespace

// The one filter of style values, for `style` attributes and `<style>` sheets alike. Comments
// go first (they draw nothing and could split a pattern); then url() is kept only as a reference
// into the document (url(#id)), and every other url(), src(), image(), image-set(), expression()
// is left out through its matching ")", "javascript:" and "-moz-binding" up to the next ";", and
// "@import" up to the next ";". Patterns are recognised on the output as it grows, so text left on
// both sides of a removal cannot join into a new pattern.
std::string filter_svg_style(std::string_view value) {
    const std::string decoded = decode_css_escapes(value);
    std::string src;
    src.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size();) {
        if (decoded.compare(i, 2, "/*") == 0) {
            const std::size_t end = decoded.find("*/", i + 2);
            i = end == std::string::npos ? decoded.size() : end + 2;
            continue;
        }
        src.push_back(decoded[i++]);
    }
    std::string out;
    out.reserve(src.size());
    auto skip_to_semicolon = [&](std::size_t& i, std::size_t pattern) {
        out.resize(out.size() - pattern);
        const std::size_t semi = src.find(';', i);
        i = semi == std::string::npos ? src.size() : semi;
    };
    for (std::size_t i = 0; i < src.size();) {
        out.push_back(src[i++]);
        const char last = ascii::lower(out.back());
        if (last == '(') {
            if (tail_is(out, "url(")) {
                if (const std::size_t n = fragment_reference(src, i)) {
                    out.append(src, i, n);
                    i += n;
                } else {
                    out.resize(out.size() - 4);
                    i = skip_parens(src, i);
                }
                continue;
            }
            for (std::string_view p : {"src(", "image(", "image-set(", "expression("}) {
                if (tail_is(out, p)) {
                    out.resize(out.size() - p.size());
                    i = skip_parens(src, i);
                    break;
                }
            }
        } else if (last == ':' && tail_is(out, "javascript:")) {
            skip_to_semicolon(i, 11);
        } else if (last == 'g' && tail_is(out, "-moz-binding")) {
            skip_to_semicolon(i, 12);
        } else if (last == 't' && tail_is(out, "@import")) {
            skip_to_semicolon(i, 7);
        }
    }
    return out;
}

namespace {

// Presentation attributes (fill, filter, mask, clip-path, marker-*, ...) may reference an element
// of the same document with url(#id); any other url(...) is left out.
std::string filter_presentation_urls(std::string_view value) {
    std::string src = decode_css_escapes(value);
    if (ascii::lower(src).find("url(") == std::string::npos)
        return src;
    std::string out;
    out.reserve(src.size());
    for (std::size_t i = 0; i < src.size();) {
        out.push_back(src[i++]);
        if (out.back() != '(' || !tail_is(out, "url("))
            continue;
        std::size_t close = src.find(')', i);
        std::string_view inner =
            std::string_view(src).substr(i, close == std::string::npos ? std::string_view::npos : close - i);
        std::size_t k = 0;
        while (k < inner.size() && is_xml_space(inner[k]))
            ++k;
        if (k < inner.size() && (inner[k] == '"' || inner[k] == '\''))
            ++k;
        bool local = close != std::string::npos && k < inner.size() && inner[k] == '#' &&
                     inner.find('(') == std::string_view::npos;
        if (local) {
            out.append(inner);
            out.push_back(')');
            i = close + 1;
        } else {
            out.resize(out.size() - 4);
            i = skip_parens(src, i);
        }
    }
    return out;
}

// ---- tags ---------------------------------------------------------------------------------

struct Attribute {
    std::string_view name;
    std::string_view raw;
};

// Parses the attributes of a tag body (the text after the name, up to but excluding ">" or
// "/>"). Pieces that are not `name="value"` or `name='value'` are skipped.
std::vector<Attribute> parse_attributes(std::string_view s) {
    std::vector<Attribute> attrs;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_xml_space(s[i]))
            ++i;
        if (i >= s.size())
            break;
        std::size_t name_start = i;
        while (i < s.size() && !is_xml_space(s[i]) && s[i] != '=')
            ++i;
        std::string_view name = s.substr(name_start, i - name_start);
        std::size_t j = i;
        while (j < s.size() && is_xml_space(s[j]))
            ++j;
        if (j >= s.size() || s[j] != '=' || name.empty()) {
            i = std::max(i, name_start + 1); // no "=": skip this piece
            continue;
        }
        ++j;
        while (j < s.size() && is_xml_space(s[j]))
            ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
            char q = s[j];
            std::size_t end = s.find(q, j + 1);
            if (end == std::string_view::npos)
                break; // an unterminated value ends the attribute list
            attrs.push_back({name, s.substr(j + 1, end - j - 1)});
            i = end + 1;
        } else {
            while (j < s.size() && !is_xml_space(s[j])) // unquoted value: skipped
                ++j;
            i = j;
        }
    }
    return attrs;
}

void write_tag(std::string& out, std::string_view name, std::string_view attr_text, bool empty) {
    out.push_back('<');
    out.append(name);
    for (const Attribute& a : parse_attributes(attr_text)) {
        if (!is_allowed_svg_attribute(a.name))
            continue;
        std::string value = decode_attribute(a.raw);
        if (a.name == "href" || a.name == "xlink:href") {
            if (!is_allowed_svg_link(value))
                continue;
        } else if (a.name == "style") {
            value = filter_svg_style(value);
        } else {
            value = filter_presentation_urls(value);
        }
        out.push_back(' ');
        out.append(a.name);
        out += "=\"";
        escape_into(out, value);
        out.push_back('"');
    }
    out += empty ? "/>" : ">";
}

// "xml" followed by pseudo-attributes whose values hold no markup characters.
bool well_formed_declaration(std::string_view body) {
    std::string_view rest = body.substr(3);
    while (true) {
        std::size_t i = 0;
        while (i < rest.size() && is_xml_space(rest[i]))
            ++i;
        if (i == rest.size())
            return true;
        if (i == 0)
            return false;
        std::size_t n = i;
        while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_'))
            ++n;
        if (n == i)
            return false;
        while (n < rest.size() && is_xml_space(rest[n]))
            ++n;
        if (n >= rest.size() || rest[n] != '=')
            return false;
        ++n;
        while (n < rest.size() && is_xml_space(rest[n]))
            ++n;
        if (n >= rest.size() || (rest[n] != '"' && rest[n] != '\''))
            return false;
        std::size_t end = rest.find(rest[n], n + 1);
        if (end == std::string_view::npos)
            return false;
        std::string_view v = rest.substr(n + 1, end - n - 1);
        if (v.find_first_of("<>&") != std::string_view::npos)
            return false;
        rest = rest.substr(end + 1);
    }
}

struct ParseError {
    std::string why;
};

// Finds the ">" that closes a DOCTYPE, stepping over quoted text and the internal subset.
std::optional<std::size_t> doctype_end(std::string_view s, std::size_t i) {
    int bracket = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            std::size_t e = s.find(c, i + 1);
            if (e == std::string_view::npos)
                return std::nullopt;
            i = e + 1;
            continue;
        }
        if (bracket > 0 && s.compare(i, 4, "<!--") == 0) {
            std::size_t e = s.find("-->", i + 4);
            if (e == std::string_view::npos)
                return std::nullopt;
            i = e + 3;
            continue;
        }
        if (c == '[')
            ++bracket;
        else if (c == ']' && bracket > 0)
            --bracket;
        else if (c == '>' && bracket == 0)
            return i;
        ++i;
    }
    return std::nullopt;
}

} // namespace

namespace {

// The value of attribute `name` in a start tag as the sanitiser writes it (double-quoted).
std::string_view written_attribute(std::string_view tag, std::string_view name) {
    for (std::size_t at = 0; (at = tag.find(name, at)) != std::string_view::npos; at += name.size()) {
        if (at == 0 || tag[at - 1] != ' ' || tag.substr(at + name.size(), 2) != "=\"")
            continue;
        const std::size_t start = at + name.size() + 2, end = tag.find('"', start);
        if (end != std::string_view::npos)
            return tag.substr(start, end - start);
    }
    return {};
}

} // namespace

// How many element copies the document's <use> references add when drawn, counted through
// nesting (a use of a group that itself uses a group multiplies); a reference cycle counts as
// unbounded. Reads the sanitiser's own output, whose tags are regular.
std::uint64_t use_copies(std::string_view svg) {
    struct Node {
        std::vector<std::size_t> children;
        std::string_view target; // the id a use refers to
    };
    std::vector<Node> nodes;
    std::unordered_map<std::string_view, std::size_t> by_id;
    std::vector<std::size_t> roots, open;
    for (std::size_t i = svg.find('<'); i != std::string_view::npos; i = svg.find('<', i + 1)) {
        if (i + 1 >= svg.size() || svg[i + 1] == '?')
            continue;
        const std::size_t close = svg.find('>', i);
        if (close == std::string_view::npos)
            break;
        if (svg[i + 1] == '/') {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        const std::string_view tag = svg.substr(i + 1, close - i - 1);
        const std::size_t index = nodes.size();
        nodes.emplace_back();
        (open.empty() ? roots : nodes[open.back()].children).push_back(index);
        const std::string_view id = written_attribute(tag, "id");
        if (!id.empty())
            by_id.try_emplace(id, index);
        const std::size_t name_end = tag.find_first_of(" /");
        if (ascii::lower(tag.substr(0, name_end)) == "use") {
            std::string_view href = written_attribute(tag, "href");
            if (href.empty())
                href = written_attribute(tag, "xlink:href");
            href = trim_unicode(href, true);
            if (href.starts_with('#'))
                nodes[index].target = href.substr(1);
        }
        if (!tag.ends_with('/'))
            open.push_back(index);
    }
    // Drawn elements per node, with memo and cycle detection, without recursion.
    constexpr std::uint64_t UNBOUNDED = std::uint64_t(1) << 62;
    std::vector<std::uint64_t> drawn(nodes.size(), 0);
    std::vector<char> state(nodes.size(), 0); // 0 new, 1 on the stack, 2 done
    auto deps = [&](std::size_t n) {
        std::vector<std::size_t> d = nodes[n].children;
        if (!nodes[n].target.empty())
            if (auto it = by_id.find(nodes[n].target); it != by_id.end())
                d.push_back(it->second);
        return d;
    };
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        if (state[start])
            continue;
        std::vector<std::pair<std::size_t, std::vector<std::size_t>>> stack;
        stack.emplace_back(start, deps(start));
        state[start] = 1;
        while (!stack.empty()) {
            auto& [n, pending] = stack.back();
            if (!pending.empty()) {
                const std::size_t d = pending.back();
                pending.pop_back();
                if (state[d] == 1) {
                    drawn[d] = UNBOUNDED; // a cycle
                } else if (state[d] == 0) {
                    state[d] = 1;
                    stack.emplace_back(d, deps(d));
                }
                continue;
            }
            std::uint64_t total = drawn[n] == UNBOUNDED ? UNBOUNDED : 1;
            for (std::size_t d : deps(n))
                total = std::min(UNBOUNDED, total + drawn[d]);
            drawn[n] = total;
            state[n] = 2;
            stack.pop_back();
        }
    }
    std::uint64_t total = 0;
    for (std::size_t r : roots)
        total = std::min(UNBOUNDED, total + drawn[r]);
    return total > nodes.size() ? total - nodes.size() : 0;
}

bool is_allowed_svg_element(std::string_view name) {
    return allowed_elements().count(ascii::lower(name)) > 0;
}

bool is_allowed_svg_attribute(std::string_view name) {
    return allowed_attributes().count(name) > 0;
}

bool is_allowed_svg_link(std::string_view value) {
    std::string_view t = trim_unicode(value, true);
    if (t.empty())
        return false;
    if (t[0] == '#')
        return true;
    for (std::string_view prefix :
         {"data:image/png", "data:image/jpeg", "data:image/gif", "data:image/webp", "data:image/bmp"})
        // The media type must end right there: "data:image/png+svg+xml,..." is not a PNG.
        if (starts_with_ci(t, prefix) && t.size() > prefix.size() &&
            (t[prefix.size()] == ';' || t[prefix.size()] == ','))
            return true;
    return false;
}

bool is_svg(std::string_view bytes) {
    if (!utf8::is_valid(bytes))
        return false;
    // A byte-order mark, as editors write it before the declaration; the sanitiser drops it too.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::string_view t = trim_unicode(bytes, false);
    if (t.size() < 4)
        return false;
    if (t.substr(0, 4) == "<svg")
        return true;
    if (t.substr(0, 5) != "<?xml")
        return false;
    std::size_t end = t.find("?>");
    if (end == std::string_view::npos)
        return false;
    return trim_unicode(t.substr(end + 2), false).find("<svg") != std::string_view::npos;
}

Result<std::string> sanitize_svg(std::string_view bytes) {
    if (!utf8::is_valid(bytes))
        return fail("SVG data is not valid UTF-8");
    std::string_view s = bytes;
    if (s.substr(0, 3) == "\xEF\xBB\xBF")
        s = s.substr(3);

    std::string out;
    out.reserve(s.size());
    std::vector<std::string_view> open; // names of the open elements, as written
    std::size_t skip = 0;
    // The text of the open <style> sheet, filtered as a whole at its end tag: a comment or a CDATA
    // boundary inside it could otherwise split a pattern the filter would see in one piece.
    std::optional<std::string> sheet;
    auto error = [](const std::string& why) { return fail("XML parse error: " + why); };

    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            // Character data up to the next tag.
            std::size_t end = std::min(s.find('<', i), s.size());
            std::string text;
            std::string why;
            for (std::size_t k = i; k < end;) {
                if (s[k] == '&') {
                    if (read_reference(s.substr(0, end), k, text, why) == RefOutcome::Malformed)
                        return error(why + " at byte " + std::to_string(k));
                    continue;
                }
                text.push_back(s[k++]);
            }
            if (skip == 0 && sheet)
                *sheet += text;
            else if (skip == 0)
                escape_into(out, text);
            i = end;
            continue;
        }
        std::string_view rest = s.substr(i);
        if (rest.starts_with("<!--")) {
            std::size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos)
                return error("unterminated comment at byte " + std::to_string(i));
            i = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            std::size_t end = s.find("]]>", i + 9);
            if (end == std::string_view::npos)
                return error("unterminated CDATA section at byte " + std::to_string(i));
            if (skip == 0 && sheet)
                sheet->append(s.substr(i + 9, end - i - 9));
            else if (skip == 0)
                escape_into(out, s.substr(i + 9, end - i - 9));
            i = end + 3;
            continue;
        }
        if (rest.starts_with("<!DOCTYPE")) {
            auto end = doctype_end(s, i + 9);
            if (!end)
                return error("unterminated DOCTYPE at byte " + std::to_string(i));
            i = *end + 1;
            continue;
        }
        if (rest.starts_with("<!"))
            return error("unknown markup declaration at byte " + std::to_string(i));
        if (rest.starts_with("<?")) {
            std::size_t end = s.find("?>", i + 2);
            if (end == std::string_view::npos)
                return error("unterminated processing instruction at byte " + std::to_string(i));
            std::string_view body = s.substr(i + 2, end - i - 2);
            std::size_t t = 0;
            while (t < body.size() && !is_xml_space(body[t]))
                ++t;
            std::string_view target = body.substr(0, t);
            if (target.empty())
                return error("processing instruction without a target at byte " + std::to_string(i));
            if (ascii::lower(target) == "xml") {
                bool at_start =
                    std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), is_xml_space);
                if (target != "xml" || !at_start || !well_formed_declaration(body))
                    return error("misplaced or malformed XML declaration at byte " + std::to_string(i));
                if (skip == 0) {
                    out.clear(); // only white space came before; a declaration must open the output
                    out += "<?";
                    out.append(body);
                    out += "?>";
                }
            }
            i = end + 2;
            continue;
        }
        bool closing = rest.starts_with("</");
        std::size_t name_start = i + (closing ? 2 : 1);
        std::size_t n = name_start;
        while (n < s.size() && !is_xml_space(s[n]) && s[n] != '>' && s[n] != '/' && s[n] != '<')
            ++n;
        std::string_view name = s.substr(name_start, n - name_start);
        if (name.empty() || !is_name_start(static_cast<unsigned char>(name[0])) ||
            !std::all_of(name.begin(), name.end(),
                         [](char c) { return is_name_char(static_cast<unsigned char>(c)); }))
            return error("invalid element name at byte " + std::to_string(i));
        if (closing) {
            std::size_t k = n;
            while (k < s.size() && is_xml_space(s[k]))
                ++k;
            if (k >= s.size() || s[k] != '>')
                return error("malformed end tag at byte " + std::to_string(i));
            if (open.empty())
                return error("end tag </" + std::string(name) + "> with no open element");
            if (open.back() != name)
                return error("end tag </" + std::string(name) + "> does not match <" +
                             std::string(open.back()) + ">");
            open.pop_back();
            if (skip > 0)
                --skip;
            else {
                if (sheet) { // the sheet's own end tag: everything inside it was skipped
                    escape_into(out, filter_svg_style(*sheet));
                    sheet.reset();
                }
                out += "</";
                out.append(name);
                out.push_back('>');
            }
            i = k + 1;
            continue;
        }
        // Start or empty-element tag: its body runs to the first ">" outside quotes.
        std::size_t k = n;
        char quote = 0;
        while (k < s.size() && (quote || s[k] != '>')) {
            if (quote && s[k] == quote)
                quote = 0;
            else if (!quote && (s[k] == '"' || s[k] == '\''))
                quote = s[k];
            else if (!quote && s[k] == '<')
                return error("'<' inside a tag at byte " + std::to_string(k));
            ++k;
        }
        if (k >= s.size())
            return error("unclosed tag <" + std::string(name) + "> at byte " + std::to_string(i));
        bool empty = k > n && s[k - 1] == '/';
        std::string_view attr_text = s.substr(n, (empty ? k - 1 : k) - n);
        // A sheet holds text only; an element inside one is dropped with its content.
        if (empty) {
            if (skip == 0 && !sheet && is_allowed_svg_element(name))
                write_tag(out, name, attr_text, true);
        } else {
            open.push_back(name);
            if (skip > 0) {
                ++skip;
            } else if (!sheet && is_allowed_svg_element(name)) {
                write_tag(out, name, attr_text, false);
                if (ascii::lower(name) == "style")
                    sheet.emplace();
            } else {
                skip = 1;
            }
        }
        i = k + 1;
    }
    if (sheet) // a sheet still open at the end of the input
        escape_into(out, filter_svg_style(*sheet));
    // A reader takes a leading U+FEFF for a byte-order mark; text starting that way loses it here
    // rather than at the consumer, so the output reads the same to everyone.
    while (std::string_view(out).starts_with("\xEF\xBB\xBF"))
        out.erase(0, 3);
    if (use_copies(out) > MAX_SVG_USE_COPIES)
        return fail("SVG draws too many copies: its <use> references would expand to more than " +
                    std::to_string(MAX_SVG_USE_COPIES) + " elements");
    return out;
}

// --- SVG size --------------------------------------------------------------------------------

std::optional<std::string> read_svg_attribute(std::string_view tag, std::string_view name) {
    for (char quote : {'"', '\''}) {
        std::string key = std::string(name) + "=" + quote;
        auto at = tag.find(key);
        if (at == std::string_view::npos)
            continue;
        auto start = at + key.size();
        auto end = tag.find(quote, start);
        if (end != std::string_view::npos)
            return std::string(tag.substr(start, end - start));
    }
    return std::nullopt;
}

namespace {

std::uint32_t to_u32(double v) {
    if (!std::isfinite(v))
        return v > 0 ? 4294967295u : 0u;
    return std::uint32_t(std::clamp(std::round(v), 0.0, 4294967295.0));
}

// A length of the root's width or height: pixels for a number alone or an absolute unit, none
// for a relative one (%, em, vw, ...), which has no size without a container.
struct SvgLength {
    std::optional<double> px;
    bool relative = false;
};

// CSS pixels per absolute unit, at 96 per inch.
std::optional<double> px_per_unit(std::string_view unit) {
    static constexpr std::pair<std::string_view, double> units[] = {
        {"", 1.0},           {"px", 1.0},         {"in", 96.0},        {"cm", 96.0 / 2.54},
        {"mm", 96.0 / 25.4}, {"q", 96.0 / 101.6}, {"pt", 96.0 / 72.0}, {"pc", 16.0}};
    const std::string lower = ascii::lower(unit);
    for (auto [name, factor] : units)
        if (lower == name)
            return factor;
    return std::nullopt;
}

// A number as CSS writes it, without its sign: digits with at most one dot and an optional
// exponent (taken only when digits follow it, so "1em" is 1 and a unit). The length of the run
// read, 0 when there is no number.
std::size_t css_number(std::string_view s, double& value) {
    std::size_t n = 0, digits = 0;
    bool dot = false;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || (s[n] == '.' && !dot))) {
        dot = dot || s[n] == '.';
        digits += s[n] != '.';
        ++n;
    }
    if (digits == 0)
        return 0;
    if (n < s.size() && (s[n] == 'e' || s[n] == 'E')) {
        std::size_t e = n + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
            while (e < s.size() && s[e] >= '0' && s[e] <= '9')
                ++e;
            n = e;
        }
    }
    value = std::strtod(std::string(s.substr(0, n)).c_str(), nullptr);
    return n;
}

SvgLength svg_length(std::string_view tag, std::string_view name) {
    auto v = read_svg_attribute(tag, name);
    if (!v)
        return {};
    std::string_view t = *v;
    while (!t.empty() && is_xml_space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && is_xml_space(t.back()))
        t.remove_suffix(1);
    if (t.starts_with('+'))
        t.remove_prefix(1);
    double number = 0;
    const std::size_t n = css_number(t, number);
    if (n == 0)
        return {};
    if (auto factor = px_per_unit(t.substr(n)))
        return {number * *factor, false};
    // Anything else is a unit relative to something outside the document, or not a length.
    return {std::nullopt, true};
}

} // namespace

std::optional<std::uint32_t> parse_svg_dimension(std::string_view tag, std::string_view name) {
    const SvgLength length = svg_length(tag, name);
    if (!length.px)
        return std::nullopt;
    return to_u32(*length.px);
}

Size svg_intrinsic_size(std::string_view svg) {
    const Size fallback{300, 150};
    auto open = svg.find("<svg");
    if (open == std::string_view::npos)
        return fallback;
    auto close = svg.find('>', open);
    if (close == std::string_view::npos)
        return fallback;
    auto tag = svg.substr(open, close - open);
    const SvgLength w = svg_length(tag, "width"), h = svg_length(tag, "height");
    if (w.px && h.px)
        return {to_u32(*w.px), to_u32(*h.px)};
    // The viewBox's width and height, each a whole decimal number (sign and exponent allowed).
    std::optional<double> vw, vh;
    if (auto vb = read_svg_attribute(tag, "viewBox")) {
        std::vector<std::string_view> parts;
        std::string_view rest = *vb;
        auto is_space = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        };
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && is_space(rest[i]))
                ++i;
            std::size_t j = i;
            while (j < rest.size() && !is_space(rest[j]))
                ++j;
            if (j > i)
                parts.push_back(rest.substr(i, j - i));
            i = j;
        }
        auto full_decimal = [](std::string_view p) -> std::optional<double> {
            std::string t(p);
            char* end = nullptr;
            double v = std::strtod(t.c_str(), &end);
            if (end != t.c_str() + t.size() || t.find_first_of("xXpP") != std::string::npos)
                return std::nullopt;
            return std::isnan(v) ? 0.0 : v;
        };
        if (parts.size() >= 4)
            vw = full_decimal(parts[2]), vh = full_decimal(parts[3]);
    }
    if (!vw || !vh)
        return fallback;
    // One side in absolute units and the other relative: the known side stays and the other
    // follows the viewBox's proportions, as a browser sizes it.
    const bool ratio = *vw > 0 && *vh > 0 && std::isfinite(*vw) && std::isfinite(*vh);
    if (ratio && w.px && h.relative)
        return {to_u32(*w.px), to_u32(*w.px * *vh / *vw)};
    if (ratio && h.px && w.relative)
        return {to_u32(*h.px * *vw / *vh), to_u32(*h.px)};
    return {to_u32(*vw), to_u32(*vh)};
}

} // namespace tobrel::images
