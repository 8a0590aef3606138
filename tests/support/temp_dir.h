#pragma once
// A fresh temporary directory per test, removed afterwards; and small file helpers.
#include <filesystem>
#include <string>
#include <vector>

namespace tobrel::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);
// The directory of shared test fixtures (tests/fixtures).
std::filesystem::path fixtures_dir();

} // namespace tobrel::testing
