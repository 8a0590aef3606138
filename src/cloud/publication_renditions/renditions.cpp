/*
 * Finds a board's images that lack a publication rendition, makes both sizes of each and attaches
 * them in one request per image. prepare_publication_renditions opens the session, lists the rows
 * and runs prepare_image_renditions for them in chunks; that step fetches the bytes once, encodes
 * them twice and hands the pair to attach_renditions. Failures before the steps start end the
 * whole job, while a failure inside a step is only stored in that image's result slot. The slots
 * are counted and logged after the last chunk has ended.
 */
#include "cloud/publication_renditions/renditions.h"

#include "cloud/client/listing.h"
#include "core/log.h"
#include "images/codec.h"
#include "images/orientation.h"
#include "security/validate.h"
#include "json/writer.h"

#include <vector>

namespace tobrel::cloud {
namespace {

// Sends both renditions in a single body, so an image is never attached with one size by this
// call. The board id and the sizes are checked before a request is made.
CloudResult<void> attach_renditions(const CloudConfig& config, std::string_view token,
                                    std::string_view board_id, std::string_view storage_path,
                                    const std::string& medium, const std::string& large) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    if (medium.empty() || large.empty())
        return fail(CloudError::unknown("Refusing to attach an empty publication rendition"));
    json::Object body{{"board_id", json::Value(std::string(board_id))},
                      {"large", json::Value(base64_text(large))},
                      {"medium", json::Value(base64_text(medium))},
                      {"mode", json::Value(std::string("attach_publication_renditions"))},
                      {"path", json::Value(std::string(storage_path))}};
    auto text = json::to_text(json::Value(std::move(body)));
    if (!text)
        return fail(CloudError::unknown(text.error()));
    auto reply = post_attach(config, token, std::move(*text), "attaching publication renditions",
                             "attach_publication_renditions", storage_path);
    if (!reply)
        return fail(reply.error());
    // A 2xx status alone does not count as success: the reply must also name both stored paths.
    auto paths = json::from_text<AttachRenditionsResponse>(*reply);
    if (!paths)
        return fail(
            CloudError::unknown("Failed to parse attach_publication_renditions response: " + paths.error()));
    // A missing path and an empty one are treated alike.
    const auto present = [](const std::optional<std::string>& p) { return p && !p->empty(); };
    if (!present(paths->publication_medium_path) || !present(paths->publication_large_path))
        return fail(CloudError::unknown("attach_publication_renditions returned no rendition paths for " +
                                        std::string(storage_path)));
    return {};
}

} // namespace

Result<std::string> generate_rendition(std::string_view bytes, std::string_view name,
                                       std::uint32_t longest_side, std::size_t cap) {
    // The fit's size does not depend on orientation (the longest side is the longest side), so the
    // image is fitted first and the far smaller result turned; the store's reduced decode gives
    // the same size as a whole decode at a fraction of its memory.
    auto fitted = images::decode_fitted(bytes, longest_side);
    if (!fitted)
        return fail(fitted.error());
    // The orientation is read from the encoded source bytes, not from the fitted image, so `bytes`
    // must still be the untouched original here.
    images::DecodedImage upright =
        images::apply_orientation(std::move(fitted->image), images::exif_orientation(bytes));
    auto webp = images::encode_webp(upright, RENDITION_QUALITY);
    if (!webp)
        return fail("Failed to generate publication rendition: " + webp.error());
    // A rendition of exactly `cap` bytes passes. `name` serves this message alone and does not
    // influence the encoding.
    if (webp->size() > cap)
        return fail("the " + std::string(name) + " rendition encoded to " + std::to_string(webp->size()) +
                    " bytes, over the " + std::to_string(cap) + " byte cap for that size");
    return webp;
}

Result<void> prepare_image_renditions(const CloudConfig& config, std::string_view token,
                                      std::string_view board_id, std::string_view storage_path,
                                      const std::filesystem::path& images_dir) {
    // Declared outside the block so that they outlive the source bytes, which can take up to 50
    // MiB and would otherwise stay in memory while the base64 body is built and sent.
    std::string medium, large;
    {
        auto bytes = image_source_bytes(config, token, storage_path, images_dir);
        if (!bytes)
            return fail(bytes.error());
        // Either size failing ends the image before the attach, so a good medium is dropped when
        // the large one is over its cap.
        auto m = generate_rendition(*bytes, "m", MEDIUM_SIDE, MEDIUM_CAP);
        if (!m)
            return fail(m.error());
        auto l = generate_rendition(*bytes, "l", LARGE_SIDE, LARGE_CAP);
        if (!l)
            return fail(l.error());
        medium = std::move(*m);
        large = std::move(*l);
    } // the source bytes go before the attach
    auto attached = attach_renditions(config, token, board_id, storage_path, medium, large);
    if (!attached)
        return fail("attach_publication_renditions failed: " + attached.error().to_string());
    return {};
}

// Fails only for the session setup, the board id or the listing; images that fail are reported
// through the summary, where prepared plus failed equals considered.
CloudResult<RenditionPrepareSummary> prepare_publication_renditions(EventSink& events,
                                                                    std::string_view board_id) {
    auto job = start_image_job(events, RENDITIONS_LOG_TARGET,
                               "Publication rendition preparation skipped: not signed in");
    if (!job)
        return fail(job.error());
    // This test comes before the id check, so a caller who is not signed in gets the zero summary
    // even for a malformed board id.
    if (!*job)
        return RenditionPrepareSummary{};
    const ImageJobContext& ctx = **job;
    // The id is placed in the query text below as it stands, so it has to pass validation first.
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::told("could not list the board's images: " +
                                     CloudError::unknown(ok.error()).to_string()));
    // The "or" filter also picks an image that lacks just one size; both of its renditions are
    // then made again.
    const std::string url =
        ctx.config.base_url + "/rest/v1" + "/images?board_id=eq." + std::string(board_id) +
        "&deleted_at=is.null&or=(publication_medium_path.is.null,publication_large_path.is.null)"
        "&select=storage_path&order=storage_path";
    auto listing = list_paginated<ImageStoragePathRow>(ctx.config, url, ctx.token,
                                                       "images needing publication renditions");
    if (!listing)
        return fail(CloudError::told("could not list the board's images: " + listing.error().to_string()));
    std::vector<std::string> paths;
    // Rows with no path and paths that cannot be rendered, such as "x.SVG", are dropped here and
    // so do not appear in `considered`.
    for (auto& row : listing->rows)
        if (row.storage_path && !row.storage_path->empty() && is_renderable_storage_path(*row.storage_path))
            paths.push_back(std::move(*row.storage_path));
    RenditionPrepareSummary summary;
    summary.considered = paths.size();
    if (paths.empty())
        return summary;
    // One slot per path, sized before the work starts. Each step writes only its own index, so the
    // parallel steps need no lock, and the vector must not be resized while they run.
    std::vector<Result<void>> results(paths.size(), Result<void>{});
    // The captures by reference hold because this call returns only after the last chunk has
    // ended.
    run_steps_in_chunks(results, "rendition", [&](std::size_t i) {
        return prepare_image_renditions(ctx.config, ctx.token, board_id, paths[i], ctx.images_dir);
    });
    // Runs on the calling thread once the steps are done, so the counters need no synchronisation
    // and the warnings follow the order of the listing.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (results[i]) {
            ++summary.prepared;
        } else {
            ++summary.failed;
            log::warn(RENDITIONS_LOG_TARGET,
                      "Publication rendition preparation failed for " + paths[i] + ": " + results[i].error());
        }
    }
    log::info(RENDITIONS_LOG_TARGET, "Publication renditions: prepared " + std::to_string(summary.prepared) +
                                         " of " + std::to_string(summary.considered) + " image(s), " +
                                         std::to_string(summary.failed) + " will publish from thumbnails");
    return summary;
}

} // namespace tobrel::cloud
