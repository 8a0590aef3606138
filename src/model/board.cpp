/*
 * Runs every conversion of a board through the one field description in the header, so written and
 * read forms share its keys and rules.
 */
#include "model/board.h"

namespace tobrel::model {

std::optional<BoardField> board_field_from_name(std::string_view key) {
    const int i = json::field_index<Board>(key);
    if (i < 0)
        return std::nullopt;
    // Holds only while BoardField keeps the order of json_record's fields: "parentId" is field 5,
    // as is ParentId.
    return static_cast<BoardField>(i);
}

void serialize_board(const Board& board, std::string& out) {
    json::Writer w(out);
    json::write(w, board);
}

json::Value board_to_value(const Board& board) {
    return json::to_value(board);
}

bool deserialize_board(json::TextReader& in, Board& out) {
    return json::read(in, out);
}

Result<Board> board_from_value(const json::Value& v) {
    return json::from_value<Board>(v);
}

Result<Board> deserialize_patch_board(const json::Value& v) {
    return json::from_value<Board>(v);
}

} // namespace tobrel::model
