/*
 * Answers request paths from the compressed files built into the executable. A path is first
 * resolved to a table entry, with fallbacks that end at the entry page; the entry is then
 * decompressed into a fresh buffer and given a media type from its key. Nothing is cached, so
 * serving a file again decompresses it again. entry_page_files uses the same lookup and
 * decompression to find which files the entry page names. The table is constant, so entry pointers
 * stay valid while the program runs.
 */
#include "config/packed_files.h"

#include <brotli/decode.h>

#include <algorithm>

#include "config/packed/table.h"

namespace tobrel::config {

std::span<const PackedFile> packed_files() {
    return {packed::ENTRIES, packed::ENTRY_COUNT};
}

const PackedFile* find_packed_file(std::string_view key) {
    // The mask equals a remainder only because SLOT_COUNT is a power of two: with 8 slots it keeps
    // the low three bits. One slot is tried, without probing, so two packed keys in one slot would
    // leave one of them unfindable.
    const std::uint64_t slot = packed_hash(packed::SEED, key) & (packed::SLOT_COUNT - 1);
    const int index = packed::SLOTS[slot];
    if (index < 0)
        return nullptr;
    const PackedFile& f = packed::ENTRIES[index];
    // An unknown key can land in a taken slot, so the full key decides.
    return f.key == key ? &f : nullptr;
}

// An empty result stands for a failed decompression, but also for a file whose size is zero.
std::string unpack(const PackedFile& file) {
    std::string out(file.size, '\0');
    // Holds the buffer's capacity on entry and the number of bytes written on return.
    std::size_t decoded = out.size();
    const auto rc = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    // The table is made and checked at build time; a failure here means a corrupt executable.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        out.clear();
    return out;
}

std::string_view mime_type_for(std::string_view key) {
    // The text after the last dot is compared with regard to case, so "/a.PNG" gets the fallback
    // type, as does a key without a dot.
    const auto dot = key.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    struct Type {
        std::string_view ext, mime;
    };
    static constexpr Type TYPES[] = {
        {"html", "text/html"},  {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},    {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
        {"woff", "font/woff"},  {"svg", "image/svg+xml"},     {"json", "application/json"},
        {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"}, {"gif", "image/gif"},         {"ico", "image/x-icon"},
        {"txt", "text/plain"},  {"map", "application/json"},
    };
    for (const auto& t : TYPES)
        if (t.ext == ext)
            return t.mime;
    return "application/octet-stream";
}

const PackedFile* resolve_packed(std::string_view path) {
    // Only the path names a file; a query or fragment never does.
    const auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos)
        path = path.substr(0, cut);
    // "/about?tab=1" is tried as "/about", then "/about.html", then "/index.html", so an unknown
    // path gets the entry page.
    const PackedFile* f = find_packed_file(path);
    if (!f)
        f = find_packed_file(std::string(path) + ".html");
    if (!f)
        f = find_packed_file("/index.html");
    return f; // a table without an entry page is refused at build time
}

ServedFile serve_entry(const PackedFile& file) {
    ServedFile out;
    out.key = file.key;
    out.mime_type = mime_type_for(file.key);
    out.is_html = out.mime_type == "text/html";
    out.bytes = unpack(file);
    return out;
}

ServedFile serve_packed(std::string_view path) {
    const PackedFile* f = resolve_packed(path);
    return f ? serve_entry(*f) : ServedFile{};
}

std::vector<const PackedFile*> entry_page_files() {
    const PackedFile* page = find_packed_file("/index.html");
    if (!page)
        return {};
    // The values cut out below are views into this text, so it must outlive the loops.
    const std::string text = unpack(*page);
    // The build writes every asset address in double quotes, relative to the page (`./name`).
    std::vector<std::pair<std::size_t, const PackedFile*>> named;
    // The leading space keeps names such as data-src from matching.
    for (std::string_view attr : {" src=\"", " href=\""}) {
        for (std::size_t at = text.find(attr); at != std::string::npos; at = text.find(attr, at + 1)) {
            const std::size_t begin = at + attr.size();
            const std::size_t end = text.find('"', begin);
            if (end == std::string::npos)
                break;
            std::string_view value = std::string_view(text).substr(begin, end - begin);
            // "./app.js" becomes "/app.js", the form of the table's keys; an address that then has
            // no leading slash is skipped.
            if (value.starts_with("./"))
                value.remove_prefix(1);
            if (const PackedFile* f = value.starts_with("/") ? find_packed_file(value) : nullptr)
                named.emplace_back(begin, f);
        }
    }
    // The src matches were collected before the href ones; sorting by position restores the page's
    // order.
    std::sort(named.begin(), named.end());
    std::vector<const PackedFile*> out{page};
    // A file named twice keeps its first place, and the entry page is not repeated.
    for (const auto& [at, f] : named)
        if (std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(f);
    return out;
}

} // namespace tobrel::config
