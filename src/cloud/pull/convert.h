#pragma once
// Cloud rows to board documents: a fetched board row with its live element rows becomes the
// local board document. Everything kind-specific of an element lives in the row's `data` object,
// read key by key; a key of the wrong type takes its default, and only a row whose version does
// not fit 32 bits or whose kind is unknown is left out.
#include "cloud/client/board_fetch.h"
#include "model/board_data.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud::pull {

inline constexpr std::size_t MAX_INLINE_IMAGE_SRC_BYTES = 16'777'216;
inline constexpr std::string_view INLINE_IMAGE_PLACEHOLDER =
    "data:image/"
    "png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The text, or the placeholder for an inline image ("data:") over the limit.
std::string cap_inline_image_src(std::string text);

// The endpoint under `key` of a row's data, or none.
std::optional<model::ConnectorEndpoint> connector_endpoint_from_cloud(const json::Value& data,
                                                                      std::string_view key);

// The local board record of a cloud row: synced, the cloud's id as `cloudId`, created now. The
// row's sort key is left to the caller (a document's record does not carry it).
model::Board board_record_from_cloud(const cloud::CloudBoard& row);

// The boards a pulled folder may name: each known board id with its owner when known.
using KnownBoards = std::map<std::string, std::optional<std::string>>;

// The folder of a board of `owner` as the pull may adopt it: none when it is the board itself,
// a board not in `known`, or a board of another owner.
std::optional<std::string> adoptable_parent(const std::string& board_id,
                                            const std::optional<std::string>& owner,
                                            const std::optional<std::string>& parent,
                                            const KnownBoards& known);

// A listed row as the pull may adopt it: a name the save core accepts and an adoptable folder.
void make_row_adoptable(cloud::CloudBoard& row, const KnownBoards& known);

// Never fails: rows that cannot be converted are logged and left out (their ids appended to
// `left_out` when given, with the rows the fetch could not read). Every adopted value is one a
// later local save accepts (names and element fields are repaired, a board is never its own
// folder).
model::BoardData convert_cloud_elements(const cloud::BoardData& fetched,
                                        std::vector<std::string>* left_out = nullptr);

// A cloud board as this device may write it locally: the document, and the ids of the live rows
// it leaves out (kinds this version does not know, values it cannot read or repair), which its
// saves must keep. Refused, with a text naming the board and its count, when more elements
// convert than a local board may hold: a cut copy would count as the whole board.
struct CloudBoardDocument {
    model::BoardData doc;
    std::vector<std::string> kept_ids;
};
Result<CloudBoardDocument> cloud_board_document(const cloud::BoardData& fetched);

} // namespace tobrel::cloud::pull
