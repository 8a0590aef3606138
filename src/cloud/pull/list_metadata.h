#pragma once
// The pull's list-metadata step: a board whose cloud row is not ahead of it can still have been
// renamed or moved on another machine. The cloud's name and folder are taken over without a
// version bump, in the working list and the board file, only where the local value has not
// changed since the cloud's values were last taken over (the board list's metadata baselines).
#include "cloud/client/rows.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud::pull {

// The first board of the list that a cloud row names: by the row's cloud id or by its id, an
// earlier board winning. Index maps built once, so matching R rows to N boards is not R × N.
class BoardMatcher {
public:
    explicit BoardMatcher(const std::vector<model::Board>& boards);
    // Index into the boards, or npos.
    std::size_t match(const CloudBoard& row) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    // Views of the boards' own texts, sorted by text then index (the first board of a text comes
    // first): one allocation for the whole list. A matcher lives only while its list is unchanged.
    using Index = std::vector<std::pair<std::string_view, std::size_t>>;
    static std::size_t find(const Index& index, std::string_view text);
    Index by_id_, by_cloud_id_;
};

struct ListMetadataOutcome {
    std::vector<std::string> applied, absent, unchanged, too_large, first_unparseable;
    std::vector<std::pair<std::string, std::filesystem::path>> set_aside;
    std::vector<std::pair<std::string, std::string>> failed;
    std::uint64_t boards_changed = 0;
};

// Applies the rows' names and folders; `hold_back` ids are not touched, `unparseable_counts` is
// the state's boardMetadataUnparseableCounts as read at the start of the pull.
ListMetadataOutcome apply_list_metadata(const storage::DataArea& area, storage::BoardList& working,
                                        const std::vector<CloudBoard>& rows,
                                        const std::set<std::string>& hold_back,
                                        const std::map<std::string, std::uint32_t>& unparseable_counts);

} // namespace tobrel::cloud::pull
