#pragma once
// Before a board's images are uploaded: image fields that still hold a bare file name of the
// image store take the storage path their cloud element row already holds for that same name,
// so an image the cloud has is not uploaded again.
#include "cloud/client/config.h"
#include "cloud/client/element_srcs.h"
#include "model/board_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tobrel::cloud::push {

struct ReconcileCounts {
    std::uint64_t adopted = 0;
    std::uint64_t left = 0;
    bool operator==(const ReconcileCounts&) const = default;
};

// Nothing when the reconcile was skipped (a new board, no cloud id, no legacy field, or the
// listing failed: each failure is a logged skip). Adopted values are written into `board`.
std::optional<ReconcileCounts> reconcile_legacy_srcs(std::string_view access_token, const CloudConfig& config,
                                                     model::BoardData& board, bool is_new_board);

// The row's `data[key]`, unchanged, when it is a storage path without ".." segments whose last
// segment is `local_name` byte for byte.
std::optional<std::string> matching_cloud_src(const CloudElementSrc* row, std::string_view key,
                                              std::string_view local_name);

} // namespace tobrel::cloud::push
