/*
 * Finds image elements without a thumbnail, makes one from each stored file and records its name
 * in the board file. A scan of the boards gathers candidates, a second loop reads, decodes and
 * writes thumbnails while grouping the successes by board, and a last loop rewrites those boards.
 * Trouble with the folders or the board list ends the run with an error; from the thumbnail loop
 * on, a failure is added to the result and work goes on with the next item. Thumbnails reach the
 * disk before a board names them.
 */
#include "images/migrate.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/allocator.h"
#include "core/ascii.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "core/log.h"
#include "images/codec.h"
#include "images/names.h"
#include "model/board_data.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "storage/read_capped.h"
#include "storage/store.h"
#include "json/writer.h"

namespace tobrel::images {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "app_lib::images";

// `current` is the id of the element being worked on; when it is null the "current_image" key is
// left out rather than sent as null.
void progress(EventSink& events, std::string_view phase, std::uint64_t processed, std::uint64_t total,
              const std::string* current = nullptr) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("phase");
    w.string(phase);
    w.key("processed");
    w.integer(processed);
    w.key("total");
    w.integer(total);
    if (current) {
        w.key("current_image");
        w.string(*current);
    }
    w.end_object();
    events.emit("image-migration-progress", std::move(out)); // a page that is gone misses nothing it needs
}

// One image element that needs a thumbnail. Strings are copied because the parsed board they come
// from is gone once the scan moves to the next one.
struct Candidate {
    std::string board_id;
    std::string element_id;
    std::string src;
};

bool lower_ends_with_svg(const std::string& s) {
    // The length check keeps the subtraction below from wrapping around for names shorter than
    // four characters.
    if (s.size() < 4)
        return false;
    return ascii::lower(std::string_view(s).substr(s.size() - 4)) == ".svg";
}

// Follows symbolic links, and answers false for any failure of stat, so a file that cannot be
// reached counts as missing too.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

std::string migration_thumbnail_name(const std::string& src) {
    // A source without a dot is kept whole, since substr then receives npos: "cat.png" gives
    // "cat_thumb.webp" and "cat" gives the same.
    return src.substr(0, src.find('.')) + "_thumb.webp";
}

Result<ImageMigrationResult> migrate_images(EventSink& events) {
    const allocator::HeavyWork work; // decodes every picture that lacks a thumbnail
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    auto images = images_dir_in(area->root);
    if (!images)
        return fail(images.error());
    auto boards = area->boards_dir();
    if (!boards)
        return fail(boards.error());
    progress(events, "scanning", 0, 0);

    ImageMigrationResult result;
    // A data area without a board list has nothing to migrate, which is a result of zeros and not
    // an error.
    if (!path_exists(area->boards_json()))
        return result;
    auto text = storage::read_file_capped(area->boards_json(), "boards.json");
    if (!text)
        return fail(text.error().message); // already "Failed to read boards.json: ..."
    auto list = storage::parse_board_list(*text);
    if (!list)
        return fail("Failed to parse boards.json: " + list.error());

    std::vector<Candidate> candidates;
    for (const model::Board& b : list->boards) {
        const fs::path file = *boards / ("board-" + b.id + ".json");
        // During the scan, a board that is missing, unreadable or unparsable is passed over
        // without raising the error count, so one bad board does not stop the others.
        if (!path_exists(file))
            continue;
        auto bytes = storage::read_board_bytes(file);
        if (!bytes)
            continue;
        auto doc = model::parse_board_data(*bytes);
        if (!doc)
            continue;
        for (const model::Element& e : doc->elements) {
            const auto* img = std::get_if<model::ImageElement>(&e.kind);
            // An element that already has a thumbnail name is left alone, so a later run picks up
            // just what earlier runs did not record.
            if (!img || img->thumbnail_src)
                continue;
            // Only stored images (bare names inside images/) are read; anything else, a web
            // address, a path or a cloud key, is skipped, not counted as a failure.
            if (lower_ends_with_svg(img->src) || is_cloud_storage_path(img->src) ||
                !validate_image_path(img->src))
                continue;
            candidates.push_back({b.id, img->id, img->src});
        }
    }
    const std::uint64_t n = candidates.size();
    log::info(LOG_TARGET, "Image migration: found " + std::to_string(n) + " images to process");
    if (n == 0) {
        progress(events, "complete", 0, 0);
        return result;
    }

    // Keeps the count and the list of messages in step: each call adds one to both.
    auto failure = [&](std::string message) {
        ++result.errors;
        result.error_messages.push_back(std::move(message));
    };
    // Board id to pairs of element id and thumbnail name. Grouping lets a board with many new
    // thumbnails be rewritten once instead of once per image.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pending;
    for (std::uint64_t i = 0; i < n; ++i) {
        const Candidate& c = candidates[i];
        // `i` is the number of candidates already dealt with, failed ones included, so the first
        // event says 0 of n and n of n comes with "complete".
        progress(events, "processing", i, n, &c.element_id);
        const fs::path joined = *images / c.src;
        // Checked ahead of confinement so that a missing file gets its own message.
        if (!path_exists(joined)) {
            failure("Image file not found: " + c.src);
            continue;
        }
        // The resolved path serves as a check here; the read below goes through the opened folder
        // by bare name, which works because the scan admitted names without separators.
        auto path = confine_path(*images, joined);
        if (!path) {
            failure("Failed to read " + c.src + ": " + path.error());
            continue;
        }
        // Inside the images folder as it is opened here, never through a link swapped in at its name.
        const NoFollowFolder folder(*images);
        if (folder.fd < 0) {
            failure("Failed to read " + c.src + ": " + folder.failure(*images, "images"));
            continue;
        }
        auto bytes = storage::read_file_capped_at(folder.fd, c.src.c_str(), "image file");
        if (!bytes) {
            failure("Failed to read " + c.src + ": " + bytes.error().message);
            continue;
        }
        auto decoded = decode_image(*bytes);
        if (!decoded) {
            failure("Failed to generate thumbnail for " + c.src + ": " + decoded.error());
            continue;
        }
        auto thumb = make_thumbnail(*decoded);
        if (!thumb) {
            failure("Failed to generate thumbnail for " + c.src + ": " + thumb.error());
            continue;
        }
        const std::string name = migration_thumbnail_name(c.src);
        // Refuses a thumbnail name that is a symbolic link before anything is written under it.
        auto target = image_file_path(*images, name);
        if (!target) {
            failure("Failed to write thumbnail for " + c.src + ": " + target.error());
            continue;
        }
        // Through a temporary file, so the canvas never reads a half-written thumbnail.
        if (auto w = atomic_write_at(folder.fd, name, *thumb); !w) {
            failure("Failed to write thumbnail for " + c.src + ": " +
                    std::string(write_failure_cause(w.error())));
            continue;
        }
        // Counts thumbnails written, whether or not the board update further down succeeds. Two
        // elements showing the same file count twice.
        ++result.thumbnails_generated;
        pending[c.board_id].emplace_back(c.element_id, name);
        // A short pause when the 10th, 20th, 30th candidate and so on succeeds; a failed one has
        // already left through `continue`, so it does not pause.
        if ((i + 1) % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    for (const auto& [board_id, updates] : pending) {
        const fs::path file = *boards / ("board-" + board_id + ".json");
        if (!path_exists(file)) {
            failure("Board file not found for update: " + board_id);
            continue;
        }
        // The board is read again instead of being kept from the scan, so changes saved while the
        // thumbnails were being made are carried into the rewrite.
        auto bytes = storage::read_board_bytes(file);
        if (!bytes) {
            failure("Failed to read board " + board_id + " for update: " + bytes.error().message);
            continue;
        }
        auto doc = model::parse_board_data(*bytes);
        if (!doc) {
            failure("Failed to parse board " + board_id + " for update: " + doc.error());
            continue;
        }
        for (model::Element& e : doc->elements) {
            auto* img = std::get_if<model::ImageElement>(&e.kind);
            if (!img)
                continue;
            // An element removed since the scan matches nothing here, and its update is dropped
            // without an error.
            for (const auto& [element_id, name] : updates) {
                if (img->id == element_id) {
                    img->thumbnail_src = name;
                    break;
                }
            }
        }
        auto pretty = model::serialize_board_data_pretty(*doc);
        if (!pretty) {
            failure("Failed to serialize board " + board_id + ": " + pretty.error());
            continue;
        }
        if (auto w = storage::rewrite_board_file(file, board_id, *pretty); !w) {
            std::string message =
                "Failed to write board " + board_id + ": " + std::string(write_failure_cause(w.error()));
            // Logged before the message is moved into the result, after which it must not be read.
            log::warn(LOG_TARGET, "Failed to update board " + board_id + ": " + message);
            failure(std::move(message));
            continue;
        }
        log::info(LOG_TARGET, "Updated board " + board_id + " with " + std::to_string(updates.size()) +
                                  " thumbnail paths");
    }
    progress(events, "complete", n, n);
    log::info(LOG_TARGET, "Image migration complete: " + std::to_string(result.thumbnails_generated) +
                              " thumbnails generated, " + std::to_string(result.errors) + " errors");
    return result;
}

} // namespace tobrel::images
