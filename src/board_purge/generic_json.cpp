/*
 * Reads and writes whole JSON documents without knowing their members, and inspects boards and
 * sync operations on behalf of the purge. A document passes from the capped reader through the
 * parser to the caller, and returns to text through a recursive writer. The image scan adds to a
 * set owned by the caller and reports doubt through its return value, so one bad board does not
 * hide the references of the others. The operation matcher is a pure test on one JSON value.
 */
#include "board_purge/board_purge.h"

#include "core/fd_read.h"
#include "core/log.h"
#include "security/validate.h"
#include "storage/read_capped.h"
#include "json/text_reader.h"
#include "json/writer.h"

#include <cmath>

namespace tobrel::board_purge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SCAN_LOG_TARGET = "app_lib::user_data";

// The result goes into labels and error messages, so it must stay readable when the file name is
// not valid UTF-8. It is not meant for opening the file.
std::string lossy_name(const fs::path& path) {
    std::string name = path.filename().string();
    // A path that ends in a separator has no last component, so the whole path serves as the
    // label.
    if (name.empty())
        name = path.string();
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A valid multi-byte sequence is kept; any other byte becomes U+FFFD.
        std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The length is compared first, so a sequence cut off by the end of the name is never read
        // past it.
        bool valid = len > 0 && i + len <= name.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(name, i, len);
            // The loop's own increment covers the remaining byte.
            i += len - 1;
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// Recurses once for each level of nesting. Only containers and floats need handling here:
// containers because a float may sit inside them, floats for the non-finite case.
void write_generic(json::Writer& w, const json::Value& v) {
    switch (v.kind()) {
    case json::Kind::Object:
        w.begin_object();
        for (const auto& m : v.as_object()) {
            w.key(m.key);
            write_generic(w, m.value);
        }
        w.end_object();
        break;
    case json::Kind::Array:
        w.begin_array();
        for (const auto& e : v.as_array())
            write_generic(w, e);
        w.end_array();
        break;
    case json::Kind::Float:
        if (std::isfinite(v.as_float()))
            w.number(v.as_float());
        else
            w.null();
        break;
    default:
        w.value(v);
    }
}

} // namespace

Result<json::Value> read_json_file(const fs::path& path) {
    const std::string label = lossy_name(path);
    auto bytes = storage::read_file_capped(path, label);
    if (!bytes)
        return fail(bytes.error().message);
    auto doc = json::parse(*bytes);
    if (!doc)
        return fail("Failed to parse " + label + ": " + doc.error());
    return std::move(*doc);
}

std::string to_pretty_json(const json::Value& document) {
    std::string out;
    json::Writer w(out, true);
    write_generic(w, document);
    return out;
}

bool scan_board_image_refs(const fs::path& boards_folder, const std::vector<std::string>& ids,
                           images::ImageRefs& refs) {
    bool all_read = true;
    // Every file is read inside the folder as it was when opened, never through a link swapped in
    // at its name meanwhile.
    const NoFollowFolder folder(boards_folder);
    for (const std::string& id : ids) {
        // The id becomes part of a file name, so it is checked before the name is built.
        if (!security::validate_id(id, "board")) {
            log::warn(SCAN_LOG_TARGET, "Refusing to scan a board with an unsafe id: " + id);
            all_read = false;
            continue;
        }
        const std::string name = "board-" + id + ".json";
        // Tested for each id and not once before the loop, so every board gets its own log line.
        // It also means that an empty id list answers true even when the folder cannot be opened,
        // as when no board survives a purge.
        if (folder.fd < 0) {
            log::warn(SCAN_LOG_TARGET, "Could not scan board " + id +
                                           " for image references: Failed to read " + name + ": " +
                                           folder.failure(boards_folder, "boards"));
            all_read = false;
            continue;
        }
        // The name is resolved against the open folder descriptor, not against the path again.
        auto bytes = storage::read_file_capped_at(folder.fd, name.c_str(), name);
        if (!bytes) {
            log::warn(SCAN_LOG_TARGET,
                      "Could not scan board " + id + " for image references: " + bytes.error().message);
            all_read = false;
            continue;
        }
        if (auto r = images::collect_image_refs(id, *bytes, refs); !r) {
            log::warn(SCAN_LOG_TARGET, "Could not scan board " + id + " for image references: " + r.error());
            all_read = false;
        }
    }
    return all_read;
}

bool pending_op_targets_boards(const IdSet& ids, const json::Value& operation) {
    if (!operation.is_object())
        return false;
    const json::Value* board = operation.find("boardId");
    // A "boardId" that is missing, not a string or not in the set does not settle the matter; the
    // target is still examined.
    if (board && board->is_string() && ids.count(board->as_string()))
        return true;
    const json::Value* type = operation.find("targetType");
    const json::Value* target = operation.find("targetId");
    // A "targetId" counts only when the type says "board", so an equal id of another kind of
    // target does not match.
    return type && type->is_string() && type->as_string() == "board" && target && target->is_string() &&
           ids.count(target->as_string()) > 0;
}

} // namespace tobrel::board_purge
