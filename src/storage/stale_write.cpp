/*
 * Decides whether the board file on disk is newer than the bytes meant to replace it, and replaces
 * it when it is not. The version comes from a single forward pass over the JSON text that skips
 * the values it does not need, so no document is built. A board file that cannot be read, or whose
 * text yields no version, does not hold a write back; only a version known to be higher does.
 */
#include "storage/stale_write.h"

#include "core/log.h"
#include "storage/board_files.h"
#include "storage/read_capped.h"
#include "json/json.h"

#include <limits>

namespace tobrel::storage {
namespace {

constexpr const char* LOG_TARGET = "app_lib::storage";

using json::Next;
using json::TextReader;

// Reads the `board` object; false means "no version" (shape or syntax fault).
bool probe_board(TextReader& in, std::optional<std::int64_t>& version) {
    // The reader must stand at the value of `board`. On true the whole object has been consumed,
    // so the caller can go on with its next member; an object without a version key also gives
    // true and leaves `version` alone.
    if (in.peek() != Next::Object)
        return false;
    in.begin_object();
    json::Seq s;
    std::string_view key;
    int r;
    bool seen = false;
    while ((r = in.next_key(s, key)) == 1) {
        // Both spellings share the one `seen` flag, so an object holding `syncVersion` and
        // `sync_version` together counts as a duplicate and is refused; neither value wins.
        const bool is_version = key == "syncVersion" || key == "sync_version";
        if (!in.member_colon())
            return false;
        if (!is_version) {
            if (!in.skip_value())
                return false;
            continue;
        }
        if (seen)
            return false;
        seen = true;
        const Next n = in.peek();
        if (n == Next::Null) {
            if (!in.read_null())
                return false;
            version.reset();
        } else if (n == Next::Number) {
            json::Number num;
            if (!in.read_number(num) || num.type != json::Number::Type::Int)
                return false;
            version = num.i;
        } else {
            return false;
        }
    }
    // The loop ends on any result but 1: 0 is the proper end of the object, other values are
    // faults.
    return r == 0;
}

} // namespace

std::optional<std::int64_t> probe_sync_version(std::string_view text) {
    TextReader in(text);
    if (in.peek() != Next::Object)
        return std::nullopt;
    in.begin_object();
    json::Seq s;
    std::string_view key;
    int r;
    bool seen_board = false;
    std::optional<std::int64_t> version;
    while ((r = in.next_key(s, key)) == 1) {
        const bool is_board = key == "board";
        if (!in.member_colon())
            return std::nullopt;
        if (!is_board) {
            if (!in.skip_value())
                return std::nullopt;
            continue;
        }
        if (seen_board)
            return std::nullopt;
        seen_board = true;
        if (in.peek() == Next::Null) {
            if (!in.read_null())
                return std::nullopt;
            version.reset();
        } else if (!probe_board(in, version)) {
            return std::nullopt;
        }
    }
    // A version already found is dropped when the rest of the text is faulty, so a damaged file
    // never supplies one.
    if (r != 0 || !in.finish())
        return std::nullopt;
    return version;
}

std::optional<std::int32_t> read_disk_sync_version(const std::filesystem::path& path) {
    auto bytes = read_board_bytes(path);
    if (!bytes) {
        if (bytes.error().kind != ReadFileError::Kind::NotFound)
            log::warn(LOG_TARGET, "Could not read on-disk sync_version from " + path.string() + ": " +
                                      bytes.error().message +
                                      " \xe2\x80\x94 treating as absent, which skips the stale-write rebase");
        return std::nullopt;
    }
    auto v = probe_sync_version(*bytes);
    if (!v)
        return std::nullopt;
    // Either side of the range gives the maximum: 3000000000 and -3000000000 both return
    // 2147483647, where a plain cast would wrap to an unrelated version.
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(*v);
}

Result<StaleWriteOutcome> atomic_write_if_not_stale(const std::filesystem::path& path, std::string_view bytes,
                                                    std::int32_t incoming_version,
                                                    const std::optional<FileStamp>& expected_stamp) {
    // Without an expected stamp this is false and the file is read.
    const bool unchanged = expected_stamp && file_stamp(path) == expected_stamp;
    if (!unchanged) {
        auto disk = read_board_bytes(path);
        if (disk) {
            auto v = probe_sync_version(*disk);
            // Strictly greater: disk 6 against incoming 5 skips, disk 5 against incoming 5 writes.
            // The comparison is in 64 bits, so a disk version beyond the 32-bit range still counts
            // as higher.
            if (v && *v > static_cast<std::int64_t>(incoming_version)) {
                log::debug(LOG_TARGET, "atomic_write_if_not_stale: skipping write, on-disk sync_version " +
                                           std::to_string(*v) + " > incoming " +
                                           std::to_string(incoming_version));
                return StaleWriteOutcome{false, std::nullopt};
            }
        }
    }
    auto w = replace_board_file(path, bytes);
    if (!w)
        return fail(w.error());
    return StaleWriteOutcome{true, *w};
}

} // namespace tobrel::storage
