#pragma once
// The updater: reads the update manifest over HTTPS, offers a newer version, downloads its
// package, checks its minisign signature against the configured public key and installs it in
// place of the running executable. Blocking calls; the plugin runs them on the blocking pool.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::shell::plugins::updater {

inline constexpr const char* INSECURE_ENDPOINT_ERROR =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct Config {
    std::vector<std::string> endpoints;
    std::string pubkey;                 // base64 minisign public key
    std::string current_version;        // the running version
    std::string target;                 // manifest platform key, e.g. "linux-x86_64"
    std::string ca_file;                // extra trusted roots (PEM); empty: the system's store
    std::filesystem::path install_path; // file the package replaces
    long timeout_seconds = 60;
    std::uint64_t max_package_bytes = 512ull << 20;
};

// "linux-x86_64" (or the architecture this build runs on).
std::string default_target();

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
};

// Semantic-version order; none when either text is not a version. A leading "v" is accepted.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// The newer version on offer, or none (a 204 reply, or a manifest version not newer than ours).
Result<std::optional<UpdateInfo>> check(const Config& config);

struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Downloads the package and answers its bytes once its signature has verified.
Result<std::string> download(const Config& config, const UpdateInfo& update, const Progress& progress);

// Replaces the install path with the verified package (atomically, executable).
Result<void> install(const Config& config, const std::string& package);

} // namespace tobrel::shell::plugins::updater
