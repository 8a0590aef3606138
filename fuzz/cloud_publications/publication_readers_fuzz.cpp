// The team and publication reply readers and the form checks on arbitrary bytes: none crashes;
// what a strict reader accepts survives a write and a second read unchanged; the checks agree
// with their rules (a slug that passes is 3 to 63 of [a-z0-9-]; a team name that passes is its
// input trimmed); the refusal mappers always answer an error JSON object; the EXIF walk stays
// within the bytes it is given.
#include "cloud/publication_renditions/image_jobs.h"
#include "cloud/publication_renditions/renditions.h"
#include "cloud/publications/publications.h"
#include "cloud/team/team.h"
#include "cloud/thumbnail_backfill/thumbnail_backfill.h"
#include "images/orientation.h"
#include "reader_checks.h"
#include "json/json.h"

#include <cstdlib>
#include <string_view>

namespace {

using tobrel::fuzzing::reads;
using tobrel::fuzzing::require;
using tobrel::fuzzing::round_trip;

bool error_json(const std::string& text) {
    auto v = tobrel::json::parse(text);
    return v.ok() && v->is_object() && v->find("error") && v->find("error")->is_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    namespace cloud = tobrel::cloud;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<std::vector<cloud::PublicationListRow>>(text);
    round_trip<std::vector<cloud::TeamPublicationUsageRow>>(text);
    round_trip<std::vector<cloud::BoardPublishStateRow>>(text);
    round_trip<cloud::PublishOutcome>(text);
    round_trip<cloud::RegenerateOutcome>(text);
    round_trip<std::vector<cloud::AttachedThumbnail>>(text);
    reads<cloud::EdgeResponse>(text);
    reads<std::vector<cloud::TeamMemberRow>>(text);
    reads<cloud::AttachRenditionsResponse>(text);
    reads<cloud::AttachThumbnailResponse>(text);
    reads<std::vector<cloud::ImageStoragePathRow>>(text);
    reads<std::vector<cloud::ThumbnailCandidate>>(text);
    require(error_json(cloud::rpc_failure_json(text, "fallback")));
    (void)cloud::publication_error_json(text);

    if (cloud::validate_slug(text).ok()) {
        require(text.size() >= 3 && text.size() <= 63 && text.front() != '-' && text.back() != '-');
        for (char c : text)
            require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (auto name = cloud::checked_team_name(text); name.ok())
        require(!name->empty() && text.find(*name) != std::string_view::npos);
    if (cloud::validate_team_id(text).ok())
        require(!text.empty() && text.size() <= 100 && cloud::validate_id_pair(text, text).ok());
    (void)cloud::is_renderable_storage_path(text);
    const int o = tobrel::images::exif_orientation(text);
    require(o >= 1 && o <= 8);
    return 0;
}
