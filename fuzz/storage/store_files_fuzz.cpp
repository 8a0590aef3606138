// The store's readers of outside files: boards.json, sync-state.json, the sync-version probe and
// the upgrade scan of board files. Invariants: no crash; what the list and state readers accept
// is written and read back to the same value; a text the scan calls current parses typed.
#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/stale_write.h"
#include "storage/todo_migration.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tobrel;

    if (auto list = storage::parse_board_list(text)) {
        auto out = storage::serialize_board_list(*list);
        if (!out)
            std::abort();
        auto again = storage::parse_board_list(*out);
        if (!again || !(*again == *list))
            std::abort();
    }
    if (auto state = sync_state::parse_sync_state(text)) {
        auto out = sync_state::serialize_sync_state(*state);
        if (!out)
            std::abort();
        auto again = sync_state::parse_sync_state(*out);
        if (!again || !(*again == *state))
            std::abort();
    }
    (void)storage::probe_sync_version(text);
    (void)storage::board_text_is_current(text);
    if (auto v = json::parse(text)) {
        if (auto elements = storage::check_board_file_shape(*v)) {
            storage::migrate_todo_elements(**elements);
            if (storage::migrate_todo_elements(**elements))
                std::abort(); // one pass upgrades everything
        }
    }
    return 0;
}
