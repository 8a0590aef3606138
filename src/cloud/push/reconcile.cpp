/*
 * Swaps bare image file names in a board for the storage paths that the cloud rows of the same
 * elements already hold. reconcile_legacy_srcs first looks for a bare name, and only when there is
 * one does it list the rows, index them by element id and ask matching_cloud_src about each bare
 * field. A field without a match keeps its name and is counted as left. The board changes in
 * memory alone, so the caller has to persist it.
 */
#include "cloud/push/reconcile.h"

#include "cloud/push/image_push.h"
#include "cloud/sync/sync_guard.h"
#include "cloud/sync/sync_result.h"
#include "core/log.h"
#include "images/names.h"
#include "security/validate.h"

#include <unordered_map>

namespace tobrel::cloud::push {

std::optional<std::string> matching_cloud_src(const CloudElementSrc* row, std::string_view key,
                                              std::string_view local_name) {
    if (!row || !row->data.is_object())
        return std::nullopt;
    const json::Value* v = row->data.find(key);
    if (!v || !v->is_string())
        return std::nullopt;
    const std::string& path = v->as_string();
    if (!images::is_cloud_storage_path(path))
        return std::nullopt;
    // Only a whole ".." segment is refused: "u1/../a.png" stops here, while "u1/a..b.png" gets
    // past this loop.
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        if (std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos
                                                                            : slash - start) == "..")
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is compared.
    if (std::string_view(path).substr(path.rfind('/') + 1) != local_name)
        return std::nullopt;
    return path;
}

std::optional<ReconcileCounts> reconcile_legacy_srcs(std::string_view access_token, const CloudConfig& config,
                                                     model::BoardData& board, bool is_new_board) {
    if (is_new_board || !board.board.cloud_id)
        return std::nullopt;
    bool any = false;
    for (const auto& e : board.elements)
        if (const auto* img = e.as<model::ImageElement>())
            any = any || is_safe_storage_name(img->src) ||
                  (img->thumbnail_src && is_safe_storage_name(*img->thumbnail_src));
    if (!any)
        return std::nullopt;

    const std::string& cloud_id = *board.board.cloud_id;
    // Ends the reconcile with a log line instead of an error. No field has been changed when it is
    // called, so the bare names are all still in place.
    auto skip = [&](const CloudError& e) {
        log::warn(sync::SYNC_LOG_TARGET,
                  "Skipping legacy src reconcile for board " + board.board.id +
                      ": cloud fetch failed: " + sync::redact_error_text(e.to_string()));
        return std::nullopt;
    };
    if (auto ok = security::validate_id(cloud_id, "board"); !ok)
        return skip(CloudError::unknown(ok.error()));
    auto listing = list_board_element_srcs(config, access_token, cloud_id);
    if (!listing)
        return skip(listing.error());

    // Holds views and pointers into the listing's rows, which must not change while the map is
    // used. emplace keeps the first row when an id repeats.
    std::unordered_map<std::string_view, const CloudElementSrc*> rows;
    for (const auto& r : listing->rows)
        if (r.element_type == "image")
            rows.emplace(r.id, &r);
    // Counts fields, not images: a bare src and a bare thumbnail on one image add two.
    ReconcileCounts counts;
    auto decide = [&](const CloudElementSrc* row, std::string_view key, std::string& field) {
        if (auto m = matching_cloud_src(row, key, field)) {
            field = std::move(*m);
            ++counts.adopted;
        } else {
            ++counts.left;
        }
    };
    for (auto& e : board.elements) {
        auto* img = e.as<model::ImageElement>();
        if (!img)
            continue;
        auto it = rows.find(img->id);
        // An element without a row gets a null pointer, which matching_cloud_src answers with
        // nothing, so its fields count as left.
        const CloudElementSrc* row = it == rows.end() ? nullptr : it->second;
        if (is_safe_storage_name(img->src))
            decide(row, "src", img->src);
        if (img->thumbnail_src && is_safe_storage_name(*img->thumbnail_src))
            decide(row, "thumbnailSrc", *img->thumbnail_src);
    }
    log::info(sync::SYNC_LOG_TARGET, "Legacy src reconcile for board " + board.board.id + ": " +
                                         std::to_string(counts.adopted) + " adopted, " +
                                         std::to_string(counts.left) + " left to upload");
    return counts;
}

} // namespace tobrel::cloud::push
