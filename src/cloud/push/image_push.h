#pragma once
// Bringing a board's images into the board's own cloud storage before the board itself is
// pushed: every image field that still names a local file is uploaded, every field that names
// another board's object is adopted (a server-side copy), a few at a time; the in-memory board
// gets the new storage paths, the caller writes them back (persist_cloud_paths). Images the
// cloud or the local checks refuse for good are remembered for the rest of the process, so they
// are neither offered nor reported again while the file stays as it is.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/sync/sync_result.h"
#include "cloud/upload/read_image.h"
#include "model/board_data.h"
#include "storage/data_area.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrel::cloud::push {

inline constexpr std::uint32_t MAX_CLOUD_IMAGE_DIMENSION = 10000;

enum class ImageField { Src, ThumbnailSrc };

struct ImageFieldRef {
    std::size_t element_index = 0;
    ImageField field = ImageField::Src;
    bool operator==(const ImageFieldRef&) const = default;
};

struct ImagePushJob {
    std::string source; // the field's value
    std::vector<ImageFieldRef> refs;
    bool adopt = false; // the source is another board's storage path
};

struct ImageRejection {
    std::string fileName;
    std::string reason;
    bool newlyRefused = false;
    bool blocksSync = true;
    sync::RejectedImageCause cause = sync::RejectedImageCause::Unreadable;
    bool operator==(const ImageRejection&) const = default;
};

struct ImageJobStored {
    std::string path;
};
struct ImageJobLeft {};
struct ImageJobRefused {
    ImageRejection rejection;
};
using ImageJobOutcome = std::variant<ImageJobStored, ImageJobLeft, ImageJobRefused>;

struct BoardImagePushResult {
    std::vector<ImageRejection> rejected; // in job order
    std::uint64_t uploaded = 0;           // fields rewritten with a storage path
    std::uint64_t failed = 0;             // fields (or jobs) whose push failed in this run
    std::uint64_t midOptimization = 0;    // local fields whose WebP conversion still runs
};

// The source names a local file: a bare name of the image store, an absolute or backslashed
// path, a "file:" reference or a drive letter.
bool is_local_image_ref(std::string_view source);
// The source is a storage path of another board than `storage_board_id` (any board when none).
bool cloud_path_of_other_board(std::string_view source, const std::optional<std::string>& storage_board_id);
// Non-empty, without "/", "\" or ":": a name of the image store.
bool is_safe_storage_name(std::string_view source);

// Pushes the board's images (at most `jobs_at_a_time` jobs at once, at least one) and rewrites
// its fields; has no failure of its own. `area` gives the images folder.
BoardImagePushResult upload_board_images(const storage::DataArea& area, const CloudConfig& config,
                                         std::string_view access_token, std::string_view storage_board_id,
                                         model::BoardData& board, std::size_t jobs_at_a_time);

std::vector<sync::RejectedImage> collect_unuploadable_images(std::string_view board_id,
                                                             std::string_view board_name,
                                                             const std::vector<ImageRejection>& rejected);

// One job: an upload of a local file, or an adoption with its fallback to a cached copy.
ImageJobOutcome run_image_job(const CloudConfig& config, std::string_view access_token,
                              std::string_view storage_board_id, std::string_view source,
                              const std::filesystem::path& images_dir, bool adopt);

// Writes `bytes` as `name` into the images folder through a flushed temporary file and a rename,
// unless the name is not a plain file name, leaves the folder, or already exists (false).
Result<bool> write_mirror(const std::filesystem::path& images_dir, const std::string& name,
                          std::string_view bytes);

// The "code" member of the error's JSON body, when it has one.
std::optional<std::string> error_body_code(const CloudError& error);
std::string rejection_reason_text(const ImageReadError& error);
bool is_adoption_refused(std::string_view source);
// The source's last segment when the images folder holds a regular file of that name.
std::optional<std::string> cached_copy_name(std::string_view source, const std::filesystem::path& images_dir);

} // namespace tobrel::cloud::push
