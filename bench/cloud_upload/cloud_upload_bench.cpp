// Image bytes into the object store: upload_image_bytes (presign, the PUTs, complete) of 200 MiB
// as 25 parts and of 50 MiB as one PUT, each against one curl process that PUTs the same bytes
// with -T to addresses presigned the same way (the parts in order) and then sends the same
// completion, so both include the store's joining of the parts and the figure is what our client
// adds to moving the bytes (our presign included).
#include "cloud/client/image_upload.h"
#include "core/log.h"
#include "paired.h"
#include "standin_replay.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tobrel;
using namespace tobrel::bench;
using Json = nlohmann::json;

namespace {

const std::string PNG_MAGIC = std::string("\x89PNG\r\n\x1a\n", 8);

struct Setup {
    testing::StandInTenant& tenant;
    testing::StandInUser& user;
    cloud::CloudConfig config;
    fs::path dir;

    // A plan as the client's presign asks for it, straight from the function.
    Json presign(std::size_t size) {
        auto r = testing::http_request(
            "POST", tenant.url() + "/functions/v1/upload-to-wasabi",
            {{"apikey", tenant.anon_key()},
             {"Authorization", "Bearer " + user.access_token},
             {"Content-Type", "application/json"}},
            Json{{"board_id", "b1"}, {"content_type", "image/png"}, {"mode", "presign"}, {"size_bytes", size}}
                .dump());
        if (r.status != 200)
            throw std::runtime_error("presign failed: " + r.body);
        return r.json();
    }

    // One curl process PUTting the plan's parts (or its single address) from files of the slices,
    // then completing it with `complete` (our completion's body) for this plan's path and id.
    fs::path curl_plan(const Json& plan, const std::vector<fs::path>& slices, Json complete, int n) {
        std::string cfg;
        auto put = [&](const std::string& url, const fs::path& file, bool typed) {
            if (!cfg.empty())
                cfg += "next\n";
            cfg += "url = \"" + url + "\"\nupload-file = \"" + file.string() + "\"\noutput = \"/dev/null\"\n";
            if (typed)
                cfg += "header = \"Content-Type: image/png\"\n";
        };
        if (plan.contains("upload_id"))
            for (std::size_t i = 0; i < plan.at("part_urls").size(); ++i)
                put(plan.at("part_urls")[i].get<std::string>(), slices.at(i), false);
        else
            put(plan.at("upload_url").get<std::string>(), slices.at(0), true);
        complete["path"] = plan.at("path");
        if (plan.contains("upload_id"))
            complete["upload_id"] = plan.at("upload_id");
        std::string body;
        for (char c : complete.dump()) {
            if (c == '"' || c == '\\')
                body += '\\';
            body += c;
        }
        cfg += "next\nurl = \"" + tenant.url() +
               "/functions/v1/upload-to-wasabi\"\nrequest = \"POST\"\noutput = \"/dev/null\"\n";
        cfg += "header = \"apikey: " + tenant.anon_key() + "\"\nheader = \"Authorization: Bearer " +
               user.access_token + "\"\n";
        cfg += "header = \"Content-Type: application/json\"\nheader = \"Expect:\"\ndata-binary = \"" + body +
               "\"\n";
        const fs::path p = dir / ("put-" + std::to_string(n) + ".curl");
        std::ofstream(p) << cfg;
        return p;
    }

    void pair(const std::string& label, std::size_t size, const std::string& mode, int rounds) {
        tenant.settings({{"presignMode", mode}});
        std::string bytes = PNG_MAGIC;
        bytes.resize(size, 'x');
        for (std::size_t i = 8; i < size; i += 4093)
            bytes[i] = static_cast<char>(i);
        // The slices the plan asks for, as files for curl.
        const Json shape = presign(size);
        std::vector<fs::path> slices;
        std::size_t offset = 0;
        const Json sizes = shape.contains("part_sizes") ? shape.at("part_sizes") : Json::array({size});
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::size_t n = sizes[i].get<std::size_t>();
            slices.push_back(dir / (mode + "-" + std::to_string(i) + ".bin"));
            std::ofstream(slices.back(), std::ios::binary)
                .write(bytes.data() + offset, static_cast<std::streamsize>(n));
            offset += n;
        }
        auto ours = [&] {
            auto r =
                cloud::upload_image_bytes(config, user.access_token, "b1", bytes, "a.png", "image/png", 1, 1);
            if (!r)
                throw std::runtime_error("upload failed: " + r.error().to_string());
        };
        // Our completion's body (the parts' ETags are those of the same bytes) for the reference.
        const long seq = last_seq(tenant);
        ours();
        Json complete;
        for (const auto& r : logged_since(tenant, seq))
            if (r.at("method") == "POST" && r.at("body").is_string()) {
                auto b = Json::parse(r.at("body").get<std::string>());
                if (b.at("mode") == "complete")
                    complete = b;
            }
        if (complete.is_null())
            throw std::runtime_error("no completion logged");
        std::vector<fs::path> configs;
        for (int i = 0; i < rounds + 1; ++i)
            configs.push_back(curl_plan(presign(size), slices, complete, static_cast<int>(configs.size())));
        std::size_t next = 0;
        auto theirs = [&] { run_curl(configs.at(next++), "--no-progress-meter"); };
        const int rows_before = tenant.sql("select count(*)::int as n from images").at(0).at("n").get<int>();
        auto p = alternate(rounds, ours, theirs);
        // Every upload of both sides completed (the reference's completion is not checked by curl).
        const int rows =
            tenant.sql("select count(*)::int as n from images").at(0).at("n").get<int>() - rows_before;
        if (rows != 2 * (rounds + 1))
            throw std::runtime_error("only " + std::to_string(rows) + " uploads completed");
        print_pair(label, "ours", "curl -T", p);
        for (const auto& s : slices)
            fs::remove(s);
    }
};

} // namespace

int main() {
    try {
        log::set_outputs({});
        StandInRun run(std::string(TOBREL_SOURCE_DIR) + "/scripts/devbackend.sh", TOBREL_BENCH_STATE);
        const char* t = std::getenv("TMPDIR");
        const fs::path dir =
            fs::path(t && *t ? t : "/tmp") / ("tobrel-bench-upload-" + std::to_string(getpid()));
        fs::create_directories(dir);
        auto tenant = testing::StandIn::get().new_tenant();
        auto user = tenant.create_user("bench@example.test");
        tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'B')", Json::array({user.id}));
        tenant.settings({{"largeUploads", true}});
        setenv("TOBREL_SUPABASE_URL", tenant.url().c_str(), 1);
        setenv("TOBREL_SUPABASE_ANON_KEY", tenant.anon_key().c_str(), 1);
        auto config = cloud::load_cloud_config("", "");
        if (!config)
            throw std::runtime_error(config.error());
        Setup s{tenant, user, std::move(*config), dir};
        s.pair("upload 200 MiB, 25 parts", 200u * 1024 * 1024, "multipart", 3);
        s.pair("upload 50 MiB, one PUT", 50u * 1024 * 1024, "single", 5);
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_upload: %s\n", e.what());
        return 1;
    }
    return 0;
}
