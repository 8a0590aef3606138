// The two image jobs end to end against the stand-in (source bytes, both renditions or the
// thumbnail, the attach), three images at a time as the commands run them:
//   - renditions of nine 6000 x 4000 JPEGs, all local copies;
//   - thumbnails of 30 candidates of 3000 x 2000, half local, half downloaded through signed URLs.
// Each is paired with a reference doing the same image work the plain way in the same run: a
// whole decode, Lanczos-3 and WebP for every output, one image after the other, no network. The
// peak resident size is read after each job (the job first, so its peak is its own).
#include "cloud/publication_renditions/image_jobs.h"
#include "cloud/publication_renditions/renditions.h"
#include "cloud/thumbnail_backfill/thumbnail_backfill.h"
#include "images/codec.h"
#include "images/fixtures.h"
#include "paired.h"
#include "standin_replay.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace cloud = tobrel::cloud;
namespace images = tobrel::images;
using namespace tobrel::bench;
using nlohmann::json;
using tobrel::testing::StandIn;

namespace {

const std::string STATE = TOBREL_BENCH_STATE;
const std::string SCRIPT = std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh";

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. The value is the process's
// high-water mark: it never falls when memory is freed, so a reading covers everything run before
// it and the place of each call in main matters.
double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Turns a failed result into an exception, so that one catch in main ends the run for setup and
// jobs alike.
void check(const tobrel::Result<void>& r) {
    if (!r.ok())
        throw std::runtime_error(r.error());
}

// The plain road: whole decode, then each output resized and encoded, serially.
void reference(const std::vector<std::string>& sources, const std::vector<std::uint32_t>& boxes,
               std::uint8_t quality) {
    // Works from the encoded bytes in memory, so neither disk nor network enters the reference
    // time.
    for (const std::string& bytes : sources) {
        auto decoded = images::decode_image(bytes);
        if (!decoded)
            throw std::runtime_error(decoded.error());
        // Each box starts again from the full decoded picture, not from the previous output. Two
        // boxes therefore cost one decode, two resizes and two encodes per source.
        for (std::uint32_t box : boxes) {
            auto fitted = images::fit_into(*decoded, box);
            if (!fitted)
                throw std::runtime_error(fitted.error());
            // fit_into can succeed with an empty optional; the decoded picture itself is then
            // encoded. The first star opens the result, the second the optional.
            auto webp = images::encode_webp(*fitted ? **fitted : *decoded, quality);
            if (!webp)
                throw std::runtime_error(webp.error());
        }
    }
}

} // namespace

int main() {
    try {
        StandInRun run(SCRIPT, STATE);
        const char* t = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The process id keeps runs going on at the
        // same time out of each other's files.
        const fs::path dir =
            fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-renditions-" + std::to_string(getpid()));
        fs::create_directories(dir);
        auto tenant = StandIn::get().new_tenant();
        auto owner = tenant.create_user("owner@bench.test");
        tenant.sql("insert into boards (id, user_id, name) values ('R', $1, 'Renditions')",
                   json::array({owner.id}));
        auto config = cloud::load_cloud_config(tenant.url(), tenant.anon_key());
        if (!config)
            throw std::runtime_error(config.error());

        std::vector<std::string> photos, photo_paths;
        for (int i = 0; i < 9; ++i) {
            // Seven zeros and one digit make the eight-digit first group of the name, so this
            // pattern holds for at most ten photos.
            const std::string name = "0000000" + std::to_string(i) + "-0000-4000-8000-00000000000a.jpg";
            photos.push_back(images::testing::jpeg_of(6000, 4000, 85, i % 2 ? 6 : 1));
            // The temporary stream closes at the end of this statement, so the bytes are flushed
            // before a job opens the file.
            std::ofstream(dir / name, std::ios::binary) << photos.back();
            // The storage path is owner id, board id and file name, while the local copy lies
            // directly in dir under the file name alone.
            photo_paths.push_back(owner.id + "/R/" + name);
            tenant.sql("insert into images (board_id, user_id, storage_path) values ('R', $1, $2)",
                       json::array({owner.id, photo_paths.back()}));
        }
        std::vector<std::string> thumbs;
        std::vector<cloud::ThumbnailCandidate> candidates;
        for (int i = 0; i < 30; ++i) {
            // 10 + i runs from 10 to 39, always two digits, so the first group stays eight long: i
            // = 7 gives 17000000.
            const std::string name = std::to_string(10 + i) + "000000-0000-4000-8000-00000000000b.jpg";
            thumbs.push_back(images::testing::jpeg_of(3000, 2000, 85, 1));
            const std::string path = owner.id + "/R/" + name;
            // Even indices get a local file and odd ones only a stored object, 15 of each. Writing
            // a local copy for an odd index would take its download out of the measurement.
            if (i % 2 == 0)
                std::ofstream(dir / name, std::ios::binary) << thumbs.back();
            else
                tenant.put_object(path, thumbs.back(), "image/jpeg");
            tenant.sql("insert into images (board_id, user_id, storage_path) values ('R', $1, $2)",
                       json::array({owner.id, path}));
            candidates.push_back({"e" + std::to_string(i), path});
        }

        // Read after all fixtures are built, so the baseline already includes making them and
        // holding their bytes.
        const double base_rss = peak_rss_mib();
        const double renditions_ms = time_ms([&] {
            // Sized before the run so that each callback assigns only its own slot, and calls in
            // flight together need no lock. Failures are looked at after run_in_chunks returns,
            // and are thrown from here instead of from inside a callback.
            std::vector<tobrel::Result<void>> out(photo_paths.size(), tobrel::Result<void>{});
            cloud::run_in_chunks(photo_paths.size(), [&](std::size_t i) {
                out[i] =
                    cloud::prepare_image_renditions(*config, owner.access_token, "R", photo_paths[i], dir);
            });
            for (const auto& r : out)
                check(r);
        });
        // Must stay ahead of the reference call, whose whole decodes could raise the mark.
        const double renditions_rss = peak_rss_mib();
        // Same boxes for all nine photos: 9 decodes and 18 encodes. In the printed ratio the job
        // is divided by this time, so 3000 ms against 6000 ms prints 0.50.
        const double renditions_ref_ms = time_ms([&] { reference(photos, {1024, 2048}, 82); });
        std::printf("renditions of 9 JPEGs 6000x4000 (3 in flight, stand-in attach): %.0f ms; plain serial "
                    "decode+resize+encode: "
                    "%.0f ms; ratio %.2f; peak RSS %.0f MiB (before: %.0f MiB)\n",
                    renditions_ms, renditions_ref_ms, renditions_ms / renditions_ref_ms, renditions_rss,
                    base_rss);

        const double backfill_ms = time_ms([&] {
            std::vector<tobrel::Result<std::string>> out(candidates.size(),
                                                         tobrel::Result<std::string>(std::string()));
            cloud::run_in_chunks(candidates.size(), [&](std::size_t i) {
                out[i] = cloud::backfill_one_thumbnail(*config, owner.access_token, "R", candidates[i], dir);
            });
            for (const auto& r : out)
                if (!r)
                    throw std::runtime_error(r.error());
        });
        // Taken before the second reference for the same reason as the first reading.
        const double backfill_rss = peak_rss_mib();
        const double backfill_ref_ms =
            time_ms([&] { reference(thumbs, {images::THUMBNAIL_BOX}, images::WEBP_QUALITY); });
        std::printf(
            "thumbnail backfill of 30 JPEGs 3000x2000, half downloaded (3 in flight): %.0f ms; plain serial "
            "decode+resize+encode: %.0f ms; ratio %.2f; peak RSS %.0f MiB\n",
            backfill_ms, backfill_ref_ms, backfill_ms / backfill_ref_ms, backfill_rss);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
