#pragma once
// The three ways a board document reaches the model (file text, a parsed value as get_board
// reads it, a command argument as save_board reads it), run on the same input text, so that each
// table case states once what every path must give.
#include <string>

namespace tobrel::model::testpaths {

// What a reading gave: the document written back compactly, or the failure text. On the text
// path the failure's " at line L column C" suffix is checked and cut off; `position` keeps it.
struct Outcome {
    bool ok = false;
    std::string text;
    std::string position;
};

Outcome via_text(const std::string& doc);
Outcome via_get(const std::string& doc);
Outcome via_patch(const std::string& doc);

// The minimal board record as it is read and as it is written back.
inline const std::string kBoardIn = R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u"})";
inline const std::string kBoardOut =
    R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":1,"synced":false})";

inline std::string doc_with_elements(const std::string& elements_json) {
    return R"({"board":)" + kBoardIn + R"(,"elements":[)" + elements_json + "]}";
}
inline std::string written_with_elements(const std::string& elements_json) {
    return R"({"board":)" + kBoardOut + R"(,"elements":[)" + elements_json + "]}";
}

} // namespace tobrel::model::testpaths
