#include "model/board_data.h"

#include "model/element_records.h"
#include "json/text_reader.h"

#include <algorithm>

namespace tobrel::model {

// clang-format off
constexpr auto json_record(json::Of<ViewportState>) {
    using namespace json::describe;
    return record<ViewportState>("struct ViewportState",
        field("zoom", &ViewportState::zoom,  required, needs_value),
        field("panX", &ViewportState::pan_x, required, needs_value),
        field("panY", &ViewportState::pan_y, required, needs_value));
}

constexpr auto json_record(json::Of<BoardData>) {
    using namespace json::describe;
    return record<BoardData>("struct BoardData",
        field("board",    &BoardData::board,    required, needs_value),
        field("elements", &BoardData::elements, required, needs_value),
        field("viewport", &BoardData::viewport, optional, needs_value));
}
// clang-format on

namespace {

// The kept elements after the known ones, in a written document's top-level elements array.
Result<std::string> with_kept_elements(std::string out, const BoardData& doc) {
    if (doc.kept_elements.empty())
        return out;
    // The array of the top-level key "elements", found and closed at its own depth (texts skipped).
    int depth = 0;
    std::size_t open = std::string::npos, close = std::string::npos;
    for (std::size_t i = 0; i < out.size() && close == std::string::npos; ++i) {
        const char c = out[i];
        if (c == '"') {
            const std::size_t start = i;
            for (++i; i < out.size() && out[i] != '"'; ++i)
                if (out[i] == '\\')
                    ++i;
            if (depth == 1 && open == std::string::npos &&
                out.compare(start, i + 1 - start, "\"elements\"") == 0) {
                open = out.find('[', i);
                if (open == std::string::npos)
                    break;
                i = open;
                depth = 2;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 1 && open != std::string::npos)
                close = i;
        }
    }
    if (close == std::string::npos)
        return fail(std::string("the written document has no elements array"));
    const bool empty = out[out.find_last_not_of(" \n", close - 1)] == '[';
    std::string tail;
    for (const auto& text : doc.kept_elements) {
        if (!(empty && tail.empty()))
            tail += ',';
        tail += text;
    }
    out.insert(close, tail);
    return out;
}

Result<std::string> write_document(const BoardData& doc, bool pretty) {
    std::string out;
    out.reserve(pretty ? 2 * board_text_estimate(doc.elements.size())
                       : board_text_estimate(doc.elements.size()));
    json::Writer w(out, pretty);
    if (pretty)
        json::write(w, doc);
    else
        write_board_data(w, doc.board, doc.elements, doc.viewport);
    if (!w.ok())
        return fail(w.error());
    return with_kept_elements(std::move(out), doc);
}

// A document whose reading failed, read again with the elements of unknown kinds kept aside:
// none when it has no such element (the first failure stands).
std::optional<BoardData> read_keeping_unknown_kinds(json::Value value) {
    json::Value* elements = value.is_object() ? value.as_object().find("elements") : nullptr;
    if (!elements || !elements->is_array())
        return std::nullopt;
    std::vector<std::string> kept = take_unknown_kind_elements(elements->as_array());
    if (kept.empty())
        return std::nullopt;
    auto doc = json::from_value<BoardData>(value);
    if (!doc)
        return std::nullopt;
    doc->kept_elements = std::move(kept);
    return std::move(*doc);
}

// The index after the string, object or array that opens at s[i] (texts skipped), or npos.
std::size_t value_end(std::string_view s, std::size_t i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\')
                    ++i;
            if (depth == 0)
                return i < s.size() ? i + 1 : std::string_view::npos;
            continue;
        }
        if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && --depth == 0)
            return i + 1;
    }
    return std::string_view::npos;
}

// The texts of the top-level "elements" array's entries, as they stand in `bytes`.
std::vector<std::string_view> element_texts(std::string_view bytes) {
    std::vector<std::string_view> out;
    auto ws = [&](std::size_t i) {
        while (i < bytes.size() &&
               (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t'))
            ++i;
        return i;
    };
    std::size_t i = ws(0);
    if (i >= bytes.size() || bytes[i] != '{')
        return out;
    i = ws(i + 1);
    while (i < bytes.size() && bytes[i] == '"') {
        const std::size_t key_end = value_end(bytes, i);
        if (key_end == std::string_view::npos)
            return {};
        const bool is_elements = bytes.substr(i, key_end - i) == "\"elements\"";
        i = ws(key_end);
        if (i >= bytes.size() || bytes[i] != ':')
            return {};
        i = ws(i + 1);
        if (is_elements) {
            if (i >= bytes.size() || bytes[i] != '[')
                return {};
            i = ws(i + 1);
            while (i < bytes.size() && bytes[i] != ']') {
                const std::size_t end = value_end(bytes, i);
                if (end == std::string_view::npos)
                    return {};
                out.push_back(bytes.substr(i, end - i));
                i = ws(end);
                if (i < bytes.size() && bytes[i] == ',')
                    i = ws(i + 1);
            }
            return out;
        }
        std::size_t end = i;
        if (i < bytes.size() && (bytes[i] == '{' || bytes[i] == '[' || bytes[i] == '"'))
            end = value_end(bytes, i);
        else
            while (end < bytes.size() && bytes[end] != ',' && bytes[end] != '}')
                ++end;
        if (end == std::string_view::npos)
            return {};
        i = ws(end);
        if (i < bytes.size() && bytes[i] == ',')
            i = ws(i + 1);
    }
    return {};
}

bool names_unknown_kind(std::string_view element_text) {
    auto v = json::parse(element_text);
    if (!v)
        return false;
    const json::Value* type = v->find("type");
    return type && type->is_string() && !is_element_kind(type->as_string());
}

// The text path again on the file's text without its elements of unknown kinds, which are kept
// as the file has them, byte for byte: every other rule of the reading (repeated keys, types,
// positions) stays that of the file's own text.
std::optional<BoardData> reread_keeping_unknown_kinds(std::string_view bytes) {
    const auto entries = element_texts(bytes);
    // A file the generic reader refuses (nesting, syntax) stays refused on every path.
    if (entries.empty() || !json::parse(bytes))
        return std::nullopt;
    auto offset = [&](std::string_view e) { return static_cast<std::size_t>(e.data() - bytes.data()); };
    std::vector<std::string> kept;
    std::string rest(bytes.substr(0, offset(entries.front()))); // up to the first entry, "[" included
    bool first_known = true;
    for (std::string_view e : entries) {
        if (names_unknown_kind(e)) {
            kept.emplace_back(e);
            continue;
        }
        if (!first_known)
            rest += ',';
        rest.append(e);
        first_known = false;
    }
    if (kept.empty())
        return std::nullopt;
    // From the array's "]" on (only white space and commas lie between it and the last entry).
    std::size_t close = offset(entries.back()) + entries.back().size();
    while (close < bytes.size() && bytes[close] != ']')
        ++close;
    rest.append(bytes.substr(close));
    auto doc = json::from_text<BoardData>(rest);
    if (!doc)
        return std::nullopt;
    doc->kept_elements = std::move(kept);
    return std::move(*doc);
}

} // namespace

std::size_t board_text_estimate(std::size_t elements) {
    // About the size of a written element with its optional fields: one allocation instead of a
    // doubling series keeps the writer's peak memory near the document's own size.
    return 256 + elements * 512;
}

void write_board_data(json::Writer& w, const Board& board, const std::vector<Element>& elements,
                      const std::optional<ViewportState>& viewport, std::size_t not_shown) {
    // The fields of BoardData's description, in its order.
    w.begin_object();
    w.key("board");
    json::write(w, board);
    w.key("elements");
    json::write(w, elements);
    if (viewport) {
        w.key("viewport");
        json::write(w, *viewport);
    }
    if (not_shown > 0) {
        w.key("elementsNotShown");
        w.integer(static_cast<std::int64_t>(not_shown));
    }
    w.end_object();
}

Result<std::string> serialize_board_data(const BoardData& doc) {
    return write_document(doc, false);
}

Result<std::string> serialize_board_data_keeping(const BoardData& doc, std::string_view kept_text,
                                                 const std::vector<ElementSpan>& kept,
                                                 std::vector<ElementSpan>& spans) {
    const auto& elements = doc.elements;
    const bool keeping = kept.size() == elements.size();
    std::string out;
    out.reserve(keeping ? kept_text.size() + 4096 : board_text_estimate(elements.size()));
    spans.assign(elements.size(), ElementSpan{});
    json::Writer w(out, false);
    // The layout of write_board_data, element by element; in compact text every element but the
    // first follows a comma.
    w.begin_object();
    w.key("board");
    json::write(w, doc.board);
    w.key("elements");
    w.begin_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::size_t start = out.size() + (i > 0 ? 1 : 0);
        if (keeping && kept[i].size > 0)
            w.raw(kept_text.substr(kept[i].offset, kept[i].size));
        else
            json::write(w, elements[i]);
        spans[i] = {start, out.size() - start};
    }
    w.end_array();
    if (doc.viewport) {
        w.key("viewport");
        json::write(w, *doc.viewport);
    }
    w.end_object();
    if (!w.ok())
        return fail(w.error());
    return with_kept_elements(std::move(out), doc);
}

Result<std::string> serialize_board_data_pretty(const BoardData& doc) {
    return write_document(doc, true);
}

Result<BoardData> parse_board_data(std::string_view bytes) {
    auto doc = json::from_text<BoardData>(bytes);
    if (!doc)
        if (auto kept = reread_keeping_unknown_kinds(bytes))
            return std::move(*kept);
    return doc;
}

Result<BoardData> parse_board_file(std::string_view bytes, bool& upgrade_free) {
    detail::UpgradeCheckingReader in(bytes);
    // The upgrade works on an object's `elements` only; other shapes take its path.
    const bool object = in.peek() == json::Next::Object;
    BoardData out{};
    if (!json::read(in, out) || !in.finish()) {
        if (auto kept = reread_keeping_unknown_kinds(bytes)) {
            upgrade_free = false;
            return std::move(*kept);
        }
        return fail(in.take_error());
    }
    upgrade_free = object && in.upgrade_free;
    return out;
}

Result<BoardData> parse_board_data_for_get(json::Value&& value) {
    const json::Value held = std::move(value);
    auto doc = json::from_value<BoardData>(held);
    if (!doc)
        if (auto kept = read_keeping_unknown_kinds(held))
            return std::move(*kept);
    return doc;
}

bool is_element_kind(std::string_view type) {
    for (const auto& t : detail::ELEMENT_TAGS)
        if (t == type)
            return true;
    return false;
}

std::vector<std::string> take_unknown_kind_elements(json::Array& elements) {
    auto unknown = [](const json::Value& e) {
        const json::Value* type = e.find("type");
        return type && type->is_string() && !is_element_kind(type->as_string());
    };
    std::vector<std::string> kept;
    if (std::none_of(elements.begin(), elements.end(), unknown))
        return kept;
    json::Array known;
    known.reserve(elements.size());
    for (auto& e : elements) {
        if (unknown(e)) {
            std::string text;
            json::Writer w(text);
            w.value(e);
            kept.push_back(std::move(text));
        } else {
            known.push_back(std::move(e));
        }
    }
    elements = std::move(known);
    return kept;
}

std::vector<std::string> unknown_kind_texts(std::string_view bytes) {
    std::vector<std::string> out;
    for (std::string_view text : element_texts(bytes))
        if (names_unknown_kind(text))
            out.emplace_back(text);
    return out;
}

Result<BoardData> deserialize_patch_board_data(const json::Value& value) {
    return json::from_value<BoardData>(value);
}

Result<std::optional<ViewportState>> deserialize_patch_viewport(const json::Value& value) {
    return json::from_value<std::optional<ViewportState>>(value);
}

} // namespace tobrel::model
