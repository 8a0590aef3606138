#pragma once
// The front end's files, packed into the executable at build time and served from memory. Each
// entry holds one raw brotli stream; a lookup costs one hash and one comparison.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::config {

struct PackedFile {
    std::string_view key; // request path, starting with "/"
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size; // decompressed
};

// Every entry of the table, in key order.
std::span<const PackedFile> packed_files();
// The entry with exactly this key, or nullptr.
const PackedFile* find_packed_file(std::string_view key);
// The decompressed bytes of an entry.
std::string unpack(const PackedFile& file);

// What the scheme answers for a request path: the entry found by the lookup order (the path, the
// path with ".html", the entry page), decompressed, with its media type.
struct ServedFile {
    std::string_view key;
    std::string_view mime_type;
    bool is_html = false;
    std::string bytes;
};
ServedFile serve_packed(std::string_view path);
// The entry that lookup order finds for a request path, or nullptr; and what the scheme answers
// with for it (serve_packed is the two together).
const PackedFile* resolve_packed(std::string_view path);
ServedFile serve_entry(const PackedFile& file);

// The entry page and the packed files its tags name (`src` and `href`), in the page's order: what
// the page asks for before its first script runs.
std::vector<const PackedFile*> entry_page_files();

std::string_view mime_type_for(std::string_view key);

// The hash shared by the build-time packer and the lookup.
constexpr std::uint64_t packed_hash(std::uint64_t seed, std::string_view key) {
    std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
}

} // namespace tobrel::config
