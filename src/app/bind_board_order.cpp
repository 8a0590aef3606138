// Bodies of the board placement commands; the move that writes the files belongs to the store.
#include "app/binding.h"
#include "storage/reparent.h"

// Both commands pass their arguments unchanged to the store and return its Result as the reply, so
// no placement rule is decided here.
TOBREL_BIND_COMMANDS(board_order) {
    using tobrel::Result;
    using tobrel::app::Context;
    // An absent sibling list reaches the store as nullopt, which stays distinct from a list that
    // is present but empty.
    commands.bind(
        "set_board_placement",
        [](const Context&, const std::string& board_id, const std::optional<std::string>& parent_id,
           const std::string& sort_key,
           const std::optional<std::vector<tobrel::storage::SortKeyItem>>& siblings) -> Result<void> {
            return tobrel::storage::set_board_placement(board_id, parent_id, sort_key, siblings);
        });
    commands.bind("update_board_parent",
                  [](const Context&, const std::string& board_id, const std::optional<std::string>& parent_id)
                      -> Result<void> { return tobrel::storage::update_board_parent(board_id, parent_id); });
}
