/*
 * Makes thumbnails for cloud images and attaches them to a board. backfill_cloud_thumbnails
 * filters the candidates, starts an image job and runs backfill_one_thumbnail for those kept,
 * which loads the source, shrinks and turns it, and posts the result. Steps and candidates are
 * matched by index. One image's failure is logged and leaves the others' results in place, whereas
 * a failure to start the job fails the whole call.
 */
#include "cloud/thumbnail_backfill/thumbnail_backfill.h"

#include "cloud/client/errors.h"
#include "cloud/publication_renditions/image_jobs.h"
#include "core/log.h"
#include "images/codec.h"
#include "images/orientation.h"
#include "security/validate.h"
#include "json/writer.h"

namespace tobrel::cloud {
namespace {

// Checks the id and the thumbnail before building the request, then returns the storage path the
// server reports for the new thumbnail.
CloudResult<std::string> attach_thumbnail(const CloudConfig& config, std::string_view token,
                                          std::string_view board_id, std::string_view src,
                                          const std::string& thumbnail) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    if (thumbnail.empty())
        return fail(CloudError::unknown("Refusing to attach an empty thumbnail"));
    // JSON strings cannot carry raw image bytes, so the thumbnail goes as base64 text with its
    // content type beside it.
    json::Object body{{"board_id", json::Value(std::string(board_id))},
                      {"mode", json::Value(std::string("attach_thumbnail"))},
                      {"path", json::Value(std::string(src))},
                      {"thumbnail", json::Value(base64_text(thumbnail))},
                      {"thumbnail_content_type", json::Value(std::string("image/webp"))}};
    auto text = json::to_text(json::Value(std::move(body)));
    if (!text)
        return fail(CloudError::unknown(text.error()));
    auto reply = post_attach(config, token, std::move(*text), "attaching thumbnail", "attach_thumbnail", src);
    if (!reply)
        return fail(reply.error());
    auto parsed = json::from_text<AttachThumbnailResponse>(*reply);
    if (!parsed)
        return fail(CloudError::unknown("Failed to parse attach_thumbnail response: " + parsed.error()));
    // A reply without a path counts as a failure even though the post succeeded, because the
    // caller would have nothing to record for the image.
    if (!parsed->thumbnail_path || parsed->thumbnail_path->empty())
        return fail(
            CloudError::unknown("attach_thumbnail returned no thumbnail_path for " + std::string(src)));
    return std::move(*parsed->thumbnail_path);
}

} // namespace

Result<std::string> upright_thumbnail(std::string_view bytes) {
    // Cloud images keep their original bytes, so a photo's orientation tag decides which way up
    // it is shown; the thumbnail follows it as the renditions and the page do.
    auto fitted = images::decode_fitted(bytes, images::THUMBNAIL_BOX);
    if (!fitted)
        return fail(fitted.error());
    // The orientation is read from the original bytes, since the turning is applied separately to
    // the decoded, already fitted image.
    return images::make_thumbnail(
        images::apply_orientation(std::move(fitted->image), images::exif_orientation(bytes)));
}

Result<std::string> backfill_one_thumbnail(const CloudConfig& config, std::string_view token,
                                           std::string_view board_id, const ThumbnailCandidate& candidate,
                                           const std::filesystem::path& images_dir) {
    std::string thumbnail;
    {
        // The enclosing block ends the life of the source bytes before the upload, so they do not
        // take up memory during the network call.
        auto bytes = image_source_bytes(config, token, candidate.src, images_dir);
        if (!bytes)
            return fail(bytes.error());
        auto made = upright_thumbnail(*bytes);
        if (!made)
            return fail(made.error());
        thumbnail = std::move(*made);
    }
    auto attached = attach_thumbnail(config, token, board_id, candidate.src, thumbnail);
    if (!attached)
        return fail("attach_thumbnail failed: " + attached.error().to_string());
    return std::move(attached).value();
}

CloudResult<std::vector<AttachedThumbnail>>
backfill_cloud_thumbnails(EventSink& events, std::string_view board_id,
                          const std::vector<ThumbnailCandidate>& candidates) {
    // Holds pointers into `candidates`, which must stay unchanged until the function returns.
    std::vector<const ThumbnailCandidate*> kept;
    for (const ThumbnailCandidate& c : candidates)
        if (is_renderable_storage_path(c.src))
            kept.push_back(&c);
    std::vector<AttachedThumbnail> out;
    // Returns before start_image_job, so a board with nothing to do needs no sign-in.
    if (kept.empty())
        return out;
    auto job =
        start_image_job(events, THUMBNAIL_BACKFILL_LOG_TARGET, "Thumbnail backfill skipped: not signed in");
    if (!job)
        return fail(job.error());
    // An empty job is not an error: it is the skipped case named in the message above, and the
    // caller gets an empty list.
    if (!*job)
        return out;
    const ImageJobContext& ctx = **job;
    // One slot per kept candidate, so a step's index i leads to both its candidate and its result.
    std::vector<Result<std::string>> results(kept.size(), Result<std::string>(std::string()));
    run_steps_in_chunks(results, "thumbnail", [&](std::size_t i) {
        return backfill_one_thumbnail(ctx.config, ctx.token, board_id, *kept[i], ctx.images_dir);
    });
    // Walks the slots in candidate order. With 5 candidates, 4 of them renderable and 1 of those
    // failing, `out` gets 3 entries and the log says 3 of 4.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (results[i])
            out.push_back({kept[i]->id, std::move(*results[i])});
        else
            log::warn(THUMBNAIL_BACKFILL_LOG_TARGET,
                      "Thumbnail backfill failed for " + kept[i]->src + ": " + results[i].error());
    }
    log::info(THUMBNAIL_BACKFILL_LOG_TARGET, "Thumbnail backfill: attached " + std::to_string(out.size()) +
                                                 " of " + std::to_string(kept.size()) + " candidates");
    return out;
}

} // namespace tobrel::cloud
