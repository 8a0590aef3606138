#pragma once
// The board document: everything one board file holds (the board record, its elements in order
// and the last view of it), with its one writer and its reading paths. Pure functions on values;
// callable from any thread.
#include "core/result.h"
#include "model/board.h"
#include "model/element.h"
#include "json/value.h"
#include "json/writer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::model {

// Scale and offsets of the canvas; stored as given, their meaning is the front end's.
struct ViewportState {
    double zoom = 0;
    double pan_x = 0;
    double pan_y = 0;
    bool operator==(const ViewportState&) const = default;
};

struct BoardData {
    Board board;
    std::vector<Element> elements;
    std::optional<ViewportState> viewport; // absent: the board has no saved view
    // Elements of kinds this version does not know (a newer version wrote them), each as its
    // compact JSON text: not shown, never changed, written back after the known elements.
    std::vector<std::string> kept_elements;
    bool operator==(const BoardData&) const = default;
};

// Writing. Compact is the board file's form and get_board's reply. A document holding a
// non-finite number fails as a whole, so the caller keeps whatever file it had.
Result<std::string> serialize_board_data(const BoardData& doc);
// The compact text of a document given by its parts, appended to a writer (whose failure a
// non-finite number sets): the same bytes as serialize_board_data, for lists held elsewhere,
// but for the kept elements (never given to the page), whose number goes under
// "elementsNotShown" when there are any.
void write_board_data(json::Writer& w, const Board& board, const std::vector<Element>& elements,
                      const std::optional<ViewportState>& viewport, std::size_t not_shown = 0);
// Where one element's text lies in a compact document: [offset, offset + size).
struct ElementSpan {
    std::size_t offset = 0;
    std::size_t size = 0; // 0: no text kept for this element
};
// The compact text of a document, the same bytes as serialize_board_data, that copies element i's
// text from `kept_text` at `kept[i]` where that span is set instead of writing the element again
// (`kept` is empty or has one span per element, and a set span must hold that element's own
// text). `spans` receives every element's span in the result.
Result<std::string> serialize_board_data_keeping(const BoardData& doc, std::string_view kept_text,
                                                 const std::vector<ElementSpan>& kept,
                                                 std::vector<ElementSpan>& spans);
// About the size of a document's text: the capacity to reserve for it.
std::size_t board_text_estimate(std::size_t elements);
// Two-space indented form, the layout of rewritten board files; reads back to the same document.
Result<std::string> serialize_board_data_pretty(const BoardData& doc);

// Reading. Each gives a whole document or one failure text. An element object whose "type" is a
// text naming no kind of this version is kept aside (kept_elements) instead of failing the file.
// From the bytes of a board file: one pass, repeated keys refused, positions in failures.
Result<BoardData> parse_board_data(std::string_view bytes);
// The same reading for get_board: `upgrade_free` tells whether the on-read upgrade of old board
// files would leave the document as read (true only for an object whose element objects all
// have both sync fields; false when unsure). On failure it is unspecified.
Result<BoardData> parse_board_file(std::string_view bytes, bool& upgrade_free);
// From a parsed value (get_board, after its to-do conversion); takes the value over.
Result<BoardData> parse_board_data_for_get(json::Value&& value);
// Whether `type` names an element kind of this version.
bool is_element_kind(std::string_view type);
// The element values of a file's elements array whose "type" names no kind of this version,
// taken out of `elements` as their compact texts.
std::vector<std::string> take_unknown_kind_elements(json::Array& elements);
// The texts of those elements exactly as they stand in a file's bytes, in order (empty when the
// file cannot be split so).
std::vector<std::string> unknown_kind_texts(std::string_view bytes);
// From a command argument (save_board's boardData); reads without changing it.
Result<BoardData> deserialize_patch_board_data(const json::Value& value);
// The viewport argument of save_elements_patch: null gives none.
Result<std::optional<ViewportState>> deserialize_patch_viewport(const json::Value& value);

} // namespace tobrel::model
