#include "cloud/push/image_push.h"

#include "cloud/client/element_srcs.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "images/conversion.h"
#include "images/names.h"
#include "security/validate.h"

#include <algorithm>
#include <future>
#include <memory>
#include <semaphore>
#include <thread>
#include <unordered_map>

namespace tobrel::cloud::push {
namespace {

using sync::SYNC_LOG_TARGET;

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Collector {
    const std::string& storage_board_id;
    const std::filesystem::path& images_dir;
    std::vector<ImagePushJob> jobs;
    std::unordered_map<std::string, std::size_t> adoption_of; // source -> job index
    std::uint64_t mid_optimization = 0;

    void collect(std::size_t index, ImageField field, const std::string& source) {
        if (is_local_image_ref(source)) {
            if (images::is_conversion_pending(source)) {
                ++mid_optimization;
                return;
            }
            jobs.push_back({source, {{index, field}}, false});
            return;
        }
        if (!cloud_path_of_other_board(source, storage_board_id))
            return;
        if (is_adoption_refused(source) && !cached_copy_name(source, images_dir))
            return;
        if (auto it = adoption_of.find(source); it != adoption_of.end()) {
            jobs[it->second].refs.push_back({index, field});
            return;
        }
        adoption_of.emplace(source, jobs.size());
        jobs.push_back({source, {{index, field}}, true});
    }
};

// Another board's picture is copied into this board only when this device put it here (a paste, a
// move, a duplicate made here). A field whose value the board's cloud row of that element already
// holds arrived from the cloud, written by whichever client wrote the row; a copy made with this
// user's token would hand every reader of this board a picture of a board they may not read. Such
// a field keeps its value (shown only where its reader may read the other board). Without a
// complete listing of the rows nothing is copied in this run.
void keep_adoptions_made_here(std::vector<ImagePushJob>& jobs, const model::BoardData& board,
                              const CloudConfig& config, std::string_view access_token) {
    if (std::none_of(jobs.begin(), jobs.end(), [](const ImagePushJob& j) { return j.adopt; }))
        return;
    const auto& cloud_id = board.board.cloud_id;
    if (!cloud_id)
        return; // never saved to the cloud: every field of it was put here
    auto drop_all = [&](const std::string& why) {
        log::warn(SYNC_LOG_TARGET,
                  "Not copying other boards' pictures into board " + *cloud_id + " in this sync: " + why);
        std::erase_if(jobs, [](const ImagePushJob& j) { return j.adopt; });
    };
    if (auto ok = security::validate_id(*cloud_id, "board"); !ok)
        return drop_all(ok.error());
    auto listing = list_board_element_srcs(config, access_token, *cloud_id);
    if (!listing)
        return drop_all("its cloud rows could not be read: " + listing.error().to_string());
    if (!listing->complete)
        return drop_all("its cloud rows were not all listed");
    std::unordered_map<std::string_view, const json::Value*> cloud;
    for (const auto& r : listing->rows)
        cloud.emplace(r.id, &r.data);
    for (auto& job : jobs) {
        if (!job.adopt)
            continue;
        std::erase_if(job.refs, [&](const ImageFieldRef& ref) {
            const auto* img = board.elements[ref.element_index].as<model::ImageElement>();
            auto it = img ? cloud.find(img->id) : cloud.end();
            if (it == cloud.end())
                return false;
            const json::Value* v = it->second->find(ref.field == ImageField::Src ? "src" : "thumbnailSrc");
            return v && v->is_string() && v->as_string() == job.source;
        });
        if (job.refs.empty())
            log::info(SYNC_LOG_TARGET, "Not copying " + job.source + " into board " + *cloud_id +
                                           ": it came from the cloud with that source, not from this device");
    }
    std::erase_if(jobs, [](const ImagePushJob& j) { return j.adopt && j.refs.empty(); });
}

std::uint64_t local_field_count(const model::BoardData& board) {
    std::uint64_t n = 0;
    for (const auto& e : board.elements)
        if (const auto* img = e.as<model::ImageElement>()) {
            n += is_local_image_ref(img->src);
            n += img->thumbnail_src && is_local_image_ref(*img->thumbnail_src);
        }
    return n;
}

} // namespace

bool is_local_image_ref(std::string_view s) {
    if (s.empty())
        return false;
    if (s[0] == '/')
        return true;
    if (s.find('\\') != std::string_view::npos)
        return true;
    if (s.substr(0, 5) == "file:")
        return true;
    if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':')
        return true;
    if (s.find(':') != std::string_view::npos)
        return false;
    if (s.find('/') != std::string_view::npos)
        return false;
    return true;
}

bool cloud_path_of_other_board(std::string_view source, const std::optional<std::string>& storage_board_id) {
    if (!images::is_cloud_storage_path(source))
        return false;
    const auto first = source.find('/');
    const auto rest = source.substr(first + 1);
    const auto segment = rest.substr(0, rest.find('/'));
    if (segment.empty())
        return false;
    return !storage_board_id || segment != *storage_board_id;
}

bool is_safe_storage_name(std::string_view s) {
    return !s.empty() && s.find_first_of("/\\:") == std::string_view::npos;
}

BoardImagePushResult upload_board_images(const storage::DataArea& area, const CloudConfig& config,
                                         std::string_view access_token, std::string_view storage_board_id,
                                         model::BoardData& board, std::size_t jobs_at_a_time) {
    BoardImagePushResult result;
    auto dir = images::images_dir_in(area.root);
    if (!dir) {
        log::warn(SYNC_LOG_TARGET, "Cannot resolve images directory, skipping image uploads: " + dir.error());
        result.failed = local_field_count(board);
        return result;
    }
    const std::string board_key(storage_board_id);
    Collector c{board_key, *dir, {}, {}, 0};
    for (std::size_t i = 0; i < board.elements.size(); ++i) {
        const auto* img = board.elements[i].as<model::ImageElement>();
        if (!img)
            continue;
        c.collect(i, ImageField::Src, img->src);
        if (img->thumbnail_src)
            c.collect(i, ImageField::ThumbnailSrc, *img->thumbnail_src);
    }
    result.midOptimization = c.mid_optimization;
    keep_adoptions_made_here(c.jobs, board, config, access_token);
    if (c.jobs.empty())
        return result;

    // Each job runs on a thread of its own with its own copies of everything it uses, so a
    // caller that gives up does not pull anything from under a running upload; a permit taken
    // before each start keeps at most `jobs_at_a_time` of them running, started in job order.
    auto permits = std::make_shared<std::counting_semaphore<>>(
        static_cast<std::ptrdiff_t>(std::max<std::size_t>(jobs_at_a_time, 1)));
    std::vector<std::future<ImageJobOutcome>> running;
    running.reserve(c.jobs.size());
    for (const auto& job : c.jobs) {
        permits->acquire();
        std::promise<ImageJobOutcome> promise;
        running.push_back(promise.get_future());
        try {
            std::thread([permits, promise = std::move(promise), config, token = std::string(access_token),
                         board_key, source = job.source, images = *dir, adopt = job.adopt]() mutable {
                try {
                    auto outcome = run_image_job(config, token, board_key, source, images, adopt);
                    permits->release();
                    promise.set_value(std::move(outcome));
                } catch (...) {
                    permits->release();
                    promise.set_exception(std::current_exception());
                }
            }).detach();
        } catch (const std::exception&) {
            // No thread to run it: the job fails to join below, like a task that never completed.
            permits->release();
        }
    }

    for (std::size_t j = 0; j < c.jobs.size(); ++j) {
        const ImagePushJob& job = c.jobs[j];
        ImageJobOutcome outcome;
        try {
            outcome = running[j].get();
        } catch (const std::exception& e) {
            log::warn(SYNC_LOG_TARGET, std::string("Image upload task failed to join: ") + e.what());
            ++result.failed;
            continue;
        } catch (...) {
            log::warn(SYNC_LOG_TARGET, "Image upload task failed to join: unknown failure");
            ++result.failed;
            continue;
        }
        if (auto* stored = std::get_if<ImageJobStored>(&outcome)) {
            for (const auto& ref : job.refs) {
                if (ref.element_index >= board.elements.size())
                    continue;
                auto* img = board.elements[ref.element_index].as<model::ImageElement>();
                if (!img)
                    continue;
                if (ref.field == ImageField::Src) {
                    img->src = stored->path;
                    ++result.uploaded;
                } else if (img->thumbnail_src) {
                    img->thumbnail_src = stored->path;
                    ++result.uploaded;
                }
            }
            continue;
        }
        auto* refused = std::get_if<ImageJobRefused>(&outcome);
        if (!job.adopt) {
            // A reference that can never be uploaded does not hold the board back.
            if (!refused || refused->rejection.blocksSync)
                result.failed += job.refs.size();
            if (refused)
                result.rejected.push_back(refused->rejection);
            continue;
        }
        if (!refused) {
            log::info(SYNC_LOG_TARGET,
                      "Leaving an image on another board's storage key for now; will retry next sync");
            continue;
        }
        refused->rejection.blocksSync = false;
        result.rejected.push_back(std::move(refused->rejection));
    }
    return result;
}

std::vector<sync::RejectedImage> collect_unuploadable_images(std::string_view board_id,
                                                             std::string_view board_name,
                                                             const std::vector<ImageRejection>& rejected) {
    std::vector<sync::RejectedImage> out;
    for (const auto& r : rejected)
        if (r.newlyRefused)
            out.push_back({std::string(board_id), std::string(board_name), r.fileName, r.reason, r.cause,
                           r.blocksSync});
    return out;
}

} // namespace tobrel::cloud::push
