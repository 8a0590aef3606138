#include "cloud/client/rows.h"

namespace tobrel::cloud {

Result<std::vector<CloudBoard>> read_board_rows(std::string_view body) {
    return json::from_text<std::vector<CloudBoard>>(body);
}

Result<std::vector<CloudElement>> read_element_rows(std::string_view body) {
    return json::from_text<std::vector<CloudElement>>(body);
}

} // namespace tobrel::cloud
