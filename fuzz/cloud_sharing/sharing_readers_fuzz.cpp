// The sharing and snapshot reply readers on arbitrary bytes: none crashes; what a strict reader
// accepts has no key twice and nothing after the value, and survives a write and a second read
// unchanged; the share reader and the refusal text never fail.
#include "cloud/sharing/records.h"
#include "cloud/snapshots/snapshots.h"
#include "core/email.h"
#include "reader_checks.h"
#include "json/json.h"

#include <cstdlib>
#include <string_view>

namespace {

using tobrel::fuzzing::reads;
using tobrel::fuzzing::require;
using tobrel::fuzzing::round_trip;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    namespace cloud = tobrel::cloud;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<std::vector<cloud::ShareLinkDetails>>(text);
    round_trip<cloud::CreateShareLinkResponse>(text);
    round_trip<std::vector<cloud::BoardSnapshotSummary>>(text);
    round_trip<std::vector<cloud::BoardSnapshotDetail>>(text);
    reads<cloud::EdgeBoardShareResponse>(text);
    reads<cloud::CreateBoardShareRequest>(text);
    reads<cloud::CreateShareLinkRequest>(text);
    (void)cloud::read_share_link_rows_with_hash(text);
    if (auto rows = tobrel::json::from_text<std::vector<cloud::SharedWithMeRow>>(text); rows.ok()) {
        const std::size_t n = rows->size();
        require(cloud::shared_with_me_items(std::move(*rows)).size() <= n);
    }
    (void)cloud::edge_error_message(text, "fallback");
    if (auto v = tobrel::json::parse(text); v.ok())
        require(tobrel::json::to_text(cloud::parse_board_share(*v)).ok());
    if (auto email = tobrel::checked_email(text))
        require(email->size() <= tobrel::MAX_EMAIL_BYTES && email->find('@') != std::string_view::npos);
    return 0;
}
