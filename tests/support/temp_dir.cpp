/*
 * Gives tests a scratch directory that lives as long as its TempDir object, plus small helpers
 * that read, write and list files and find the fixtures. The helpers work on any path and share no
 * state with TempDir.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tobrel::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tobrel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, hence the writable data(); templ then
    // holds the real path.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    // Symlinks in the base are resolved, so path_ compares equal to other canonical paths.
    path_ = std::filesystem::canonical(templ);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions some tests take away, so the tree can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Permissions are added before increment() descends into the directory. Links are skipped
        // because permissions() follows them and would change a target that may lie outside the
        // tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path fixtures_dir() {
    const char* env = std::getenv("TOBREL_FIXTURES");
    return env ? std::filesystem::path(env) : std::filesystem::path(TOBREL_SOURCE_DIR "/tests/fixtures");
}

} // namespace tobrel::testing
