#include "model/board_data.h"

#include "model/element_records.h"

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
    return out;
}

} // namespace

std::size_t board_text_estimate(std::size_t elements) {
    // About the size of a written element with its optional fields: one allocation instead of a
    // doubling series keeps the writer's peak memory near the document's own size.
    return 256 + elements * 512;
}

void write_board_data(json::Writer& w, const Board& board, const std::vector<Element>& elements,
                      const std::optional<ViewportState>& viewport) {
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
    return out;
}

Result<std::string> serialize_board_data_pretty(const BoardData& doc) {
    return write_document(doc, true);
}

Result<BoardData> parse_board_data(std::string_view bytes) {
    return json::from_text<BoardData>(bytes);
}

Result<BoardData> parse_board_file(std::string_view bytes, bool& upgrade_free) {
    detail::UpgradeCheckingReader in(bytes);
    // The upgrade works on an object's `elements` only; other shapes take its path.
    const bool object = in.peek() == json::Next::Object;
    BoardData out{};
    if (!json::read(in, out) || !in.finish())
        return fail(in.take_error());
    upgrade_free = object && in.upgrade_free;
    return out;
}

Result<BoardData> parse_board_data_for_get(json::Value&& value) {
    const json::Value held = std::move(value);
    return json::from_value<BoardData>(held);
}

Result<BoardData> deserialize_patch_board_data(const json::Value& value) {
    return json::from_value<BoardData>(value);
}

Result<std::optional<ViewportState>> deserialize_patch_viewport(const json::Value& value) {
    return json::from_value<std::optional<ViewportState>>(value);
}

} // namespace tobrel::model
