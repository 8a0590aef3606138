/*
 * Reads one JSON text by three routes and reduces the result to strings a test can compare: a
 * loaded document is serialized again, and a failure met while reading text is split into message
 * and position.
 */
#include "read_paths.h"

#include "model/board_data.h"
#include "json/text_reader.h"

#include <regex>

namespace tobrel::model::testpaths {
namespace {

Outcome written(const Result<BoardData>& doc) {
    // An error from the value readers passes through whole, since only failures on text must carry
    // a position.
    if (!doc.ok())
        return {false, doc.error(), {}};
    auto text = serialize_board_data(*doc);
    if (!text.ok())
        return {false, "written: " + text.error(), {}};
    return {true, *text, {}};
}

} // namespace

static Outcome failed(const std::string& error) {
    static const std::regex suffix(R"(^([\s\S]*)( at line [0-9]+ column [0-9]+)$)");
    std::smatch m;
    if (!std::regex_match(error, m, suffix))
        return {false, "no position: " + error, {}};
    return {false, m[1].str(), m[2].str()};
}

Outcome via_text(const std::string& doc) {
    auto got = parse_board_data(doc);
    if (got.ok())
        return written(got);
    return failed(got.error());
}

// The value paths start from the file parsed into a generic value, as the store does.
Outcome via_get(const std::string& doc) {
    auto v = json::parse(doc);
    if (!v.ok())
        return failed(v.error());
    return written(parse_board_data_for_get(std::move(*v)));
}

Outcome via_patch(const std::string& doc) {
    auto v = json::parse(doc);
    if (!v.ok())
        return failed(v.error());
    return written(deserialize_patch_board_data(*v));
}

} // namespace tobrel::model::testpaths
