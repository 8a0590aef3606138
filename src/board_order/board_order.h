#pragma once
// Fractional sort keys and the order of boards among their siblings.
//
// Keys are short base-62 texts that compare as byte strings; a new key can always be made between
// two others without touching any other key. The front end mints keys by the same rules, so both
// sides are checked against one table of vectors (tests/fixtures/sort_keys.json).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "model/board.h"

namespace tobrel::board_order {

inline constexpr std::size_t MAX_SORT_KEY_LENGTH = 128;

enum class ErrorKind {
    bound_invalid_lower,
    bound_invalid_upper,
    bounds_unordered,
    no_room_below,
    no_room_above,
    key_too_long,
    count_invalid,
    viewer_blank,
    remote_key_invalid,
};

struct BoardOrderError {
    ErrorKind kind;
    std::string message;

    std::string_view code() const;
    // "{code}: {message}"
    std::string text() const;
};

template <typename T> using OrderResult = Result<T, BoardOrderError>;
using OptKey = std::optional<std::string>;

bool is_valid_sort_key(std::string_view key);

OrderResult<std::string> sort_key_between(const OptKey& lower, const OptKey& upper);
OrderResult<std::vector<std::string>> sort_keys_between(const OptKey& lower, const OptKey& upper,
                                                        std::int64_t n);
OrderResult<std::vector<std::string>> initial_sort_keys(std::uint64_t n);

// A key received from the cloud for the cloud board `cloud_board_id`: the key itself (none when
// the row carries none), or remote_key_invalid.
OrderResult<OptKey> check_remote_sort_key(std::string_view cloud_board_id, const OptKey& sort_key);

// The text itself up to 64 characters, else its first 64 characters and "… (N characters)".
// Characters are Unicode scalar values; a stray byte that is not UTF-8 counts as one.
std::string truncate_for_log(std::string_view text);

// The key quoted for messages: double quotes, with quotes, backslashes and control characters
// escaped as JSON would.
std::string quote_key(std::string_view key);

// What ordering needs of a board. Optional texts that are present but empty are held as absent.
struct BoardOrderItem {
    std::string id;
    std::optional<std::string> cloud_id;
    std::optional<std::string> sort_key;
    std::optional<std::string> parent_id;
    std::optional<std::string> user_id;
    bool is_template = false;
};

// Builds a view, turning empty optional texts into absent ones.
BoardOrderItem make_order_item(std::string id, std::optional<std::string> cloud_id,
                               std::optional<std::string> sort_key, std::optional<std::string> parent_id,
                               std::optional<std::string> user_id, bool is_template);
// The view of a board record (an absent template flag counts as false).
BoardOrderItem order_item(const model::Board& board);

// True when `a` comes strictly before `b` for the viewer (none: a device without an account).
bool viewer_before(const BoardOrderItem& a, const BoardOrderItem& b,
                   const std::optional<std::string>& viewer);
// Stable sort of indexes into `items` in viewer order.
void sort_in_viewer_order(std::vector<std::size_t>& indexes, const std::vector<BoardOrderItem>& items,
                          const std::optional<std::string>& viewer);
// The same order read from board records themselves, so a list is ordered without an item (five
// copied texts) a board.
bool viewer_before(const model::Board& a, const model::Board& b, const std::optional<std::string>& viewer);
void sort_in_viewer_order(std::vector<const model::Board*>& boards, const std::optional<std::string>& viewer);

// One key given to one board.
struct KeyAssignment {
    std::string board_id;
    std::string sort_key;
    bool operator==(const KeyAssignment&) const = default;
};

struct FolderPlacement {
    std::string key;                    // the new board's key, at the end of the folder
    std::vector<KeyAssignment> keyless; // keys for siblings that had none, in sibling order
};

// Places a new board at the end of the folder (parent, template flag, owner = viewer).
OrderResult<FolderPlacement> place_in_folder(const std::vector<BoardOrderItem>& boards,
                                             const std::optional<std::string>& viewer,
                                             const std::optional<std::string>& parent, bool is_template);

// Keys for a board arriving in the folder `parent`: keyless siblings first, then the board. Never
// fails: a board owned by someone else gets nothing, and a folder whose keys grew too long is
// renumbered from "a0".
std::vector<KeyAssignment> mint_sort_key(const std::vector<BoardOrderItem>& boards, std::string_view board_id,
                                         const std::optional<std::string>& parent,
                                         const std::optional<std::string>& viewer);

// Renumbers the folder from "a0" with the board last.
std::vector<KeyAssignment> rebalance_folder(const std::vector<BoardOrderItem>& boards,
                                            std::string_view board_id,
                                            const std::optional<std::string>& owner,
                                            const std::optional<std::string>& parent, bool is_template);

} // namespace tobrel::board_order
