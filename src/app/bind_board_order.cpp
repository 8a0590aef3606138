// Bodies of the board placement commands.
#include "app/binding.h"
#include "board_order/reparent.h"

TOBREL_BIND_COMMANDS(board_order) {
    using tobrel::Result;
    using tobrel::app::Context;
    commands.bind(
        "set_board_placement",
        [](const Context&, std::string board_id, std::optional<std::string> parent_id, std::string sort_key,
           std::optional<std::vector<tobrel::board_order::SortKeyItem>> siblings) -> Result<void> {
            return tobrel::board_order::set_board_placement(board_id, parent_id, sort_key, siblings);
        });
    commands.bind(
        "update_board_parent",
        [](const Context&, std::string board_id, std::optional<std::string> parent_id) -> Result<void> {
            return tobrel::board_order::update_board_parent(board_id, parent_id);
        });
}
