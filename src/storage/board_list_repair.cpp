// Mending a boards.json that cannot be read, so that the boards whose files are intact stay
// reachable: entries that are no board record are taken from their board files, and a list that
// cannot be read at all is set aside and made again from the board files present.
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_notices.h"
#include "json/text_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

constexpr const char* LOG_TARGET = "app_lib::storage";

// A name beside boards.json that no earlier set-aside holds: "boards.json.unreadable-" and the
// time in UTC (digits only, so the name means the same everywhere), then "-2", "-3" … when taken.
fs::path set_aside_name(const fs::path& list) {
    std::string stamp;
    for (char c : now_rfc3339().substr(0, 19))
        if (c >= '0' && c <= '9')
            stamp.push_back(c);
    const std::string base = list.filename().string() + ".unreadable-" + stamp;
    fs::path candidate = list.parent_path() / base;
    std::error_code ec;
    for (int n = 2; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n)
        candidate = list.parent_path() / (base + "-" + std::to_string(n));
    return candidate;
}

// The board records of the readable board-{id}.json files in the area's boards folder.
std::vector<model::Board> boards_from_files(const DataArea& area, std::size_t& unreadable) {
    std::vector<model::Board> out;
    const fs::path folder = area.boards_folder();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        return out;
    std::vector<std::string> ids;
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with("board-") || !name.ends_with(".json") || name.size() <= 11)
            continue;
        ids.push_back(name.substr(6, name.size() - 11));
    }
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
        if (!security::validate_id(id, "board"))
            continue;
        auto doc = read_board_file_if_present(folder, id);
        if (doc && *doc && (*doc)->board.id == id) {
            out.push_back(std::move((*doc)->board));
        } else {
            ++unreadable;
            log::warn(LOG_TARGET, "Board file board-" + id + ".json could not be read for the board list" +
                                      (doc ? std::string() : ": " + doc.error().message));
        }
    }
    return out;
}

// The entries of a list that does not parse as a whole (cut short, a damaged byte) that still
// read as board records on their own: each object directly inside the "boards" array is tried by
// itself, in file order. Strings are followed (escapes included) so braces inside names count not.
std::vector<model::Board> readable_entries_of(std::string_view text) {
    std::vector<model::Board> out;
    std::size_t at = text.find("\"boards\"");
    if (at == std::string_view::npos)
        return out;
    at = text.find_first_not_of(" \t\r\n", at + 8);
    if (at == std::string_view::npos || text[at] != ':')
        return out;
    at = text.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || text[at] != '[')
        return out;
    int depth = 0;
    bool in_string = false;
    std::size_t start = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (depth++ == 0)
                start = c == '{' ? i : std::string_view::npos;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                break; // the end of the boards array
            if (--depth == 0 && c == '}' && start != std::string_view::npos) {
                json::TextReader in(text.substr(start, i + 1 - start));
                model::Board board;
                if (model::deserialize_board(in, board) && in.finish())
                    out.push_back(std::move(board));
            }
        }
    }
    return out;
}

// Boards listed again from their files take from the old list's readable entries what only the
// list keeps for them (their place in the order, their folder and the sync's own members), and
// the old list's order; boards it did not name follow.
void take_places_from(std::vector<model::Board>& boards, std::vector<model::Board> entries) {
    std::vector<model::Board> ordered;
    ordered.reserve(boards.size());
    std::vector<bool> taken(boards.size(), false);
    for (auto& entry : entries) {
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (taken[i] || boards[i].id != entry.id)
                continue;
            model::Board& b = boards[i];
            b.sort_key = std::move(entry.sort_key);
            b.placement_pending = entry.placement_pending;
            b.parent_id = std::move(entry.parent_id);
            b.is_collapsed = entry.is_collapsed;
            b.cloud_id = std::move(entry.cloud_id);
            b.user_id = std::move(entry.user_id);
            b.created_at = std::move(entry.created_at);
            if (entry.is_template)
                b.is_template = entry.is_template;
            ordered.push_back(std::move(b));
            taken[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < boards.size(); ++i)
        if (!taken[i])
            ordered.push_back(std::move(boards[i]));
    boards = std::move(ordered);
}

std::string boards_phrase(std::size_t n) {
    return n == 1 ? "1 board" : std::to_string(n) + " boards";
}

} // namespace

std::string describe_board_list_repair(const BoardListRepair& r) {
    if (r.kind == BoardListRepair::Kind::Rebuilt) {
        std::string text =
            "The list of your boards could not be read, so it was made again from the board files: " +
            boards_phrase(r.restored) + " found.";
        if (r.left_out > 0)
            text += " " + boards_phrase(r.left_out) + " could not be read and " +
                    (r.left_out == 1 ? "is" : "are") + " not listed.";
        return text + " The old list was kept as " + r.set_aside + " in your data folder.";
    }
    std::string text;
    if (r.restored + r.left_out > 0)
        text =
            std::string(r.restored + r.left_out == 1 ? "One entry"
                                                     : std::to_string(r.restored + r.left_out) + " entries") +
            " in the list of your boards could not be read.";
    if (r.duplicates > 0)
        text += std::string(text.empty() ? "" : " ") +
                (r.duplicates == 1 ? "One entry" : std::to_string(r.duplicates) + " entries") +
                " in the list of your boards named a board listed already and " +
                (r.duplicates == 1 ? "was" : "were") + " removed.";
    if (r.restored > 0)
        text += " " + boards_phrase(r.restored) + " came back from " + (r.restored == 1 ? "its" : "their") +
                " board file" + (r.restored == 1 ? "" : "s") + ".";
    if (r.left_out > 0)
        text += " " + boards_phrase(r.left_out) + " had no readable board file and " +
                (r.left_out == 1 ? "was" : "were") + " left out.";
    return text + " Your other boards are as they were. The old list was kept as " + r.set_aside +
           " in your data folder.";
}

Result<std::optional<BoardListRepair>> repair_board_list(const DataArea& area) {
    return update_board_list(area, [&](const BoardListEdit& edit) -> Result<std::optional<BoardListRepair>> {
        const fs::path path = area.boards_json();
        std::error_code ec;
        const auto type = fs::symlink_status(path, ec).type();
        if (type == fs::file_type::not_found)
            return std::optional<BoardListRepair>();

        // Only a list that is there and says nothing usable is replaced: a folder, or bytes that do
        // not parse. A link, or a file that cannot be opened or read (permissions, a passing I/O
        // fault), is left for the caller's error, as it may read again later.
        std::string text, why;
        bool readable = false;
        if (type == fs::file_type::directory) {
            why = "it is a folder";
        } else if (type != fs::file_type::regular) {
            return std::optional<BoardListRepair>();
        } else {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return std::optional<BoardListRepair>();
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                text.append(buf, std::size_t(n));
            ::close(fd);
            if (n < 0)
                return std::optional<BoardListRepair>();
            readable = true;
        }
        std::optional<BoardList> list;
        if (readable) {
            auto parsed = parse_board_list_lenient(text);
            if (parsed)
                list = std::move(*parsed);
            else
                why = text.empty() ? "it is empty" : parsed.error();
        }
        // Later entries naming a board listed already: every reader takes the first, so the
        // others only make the board appear twice.
        std::vector<std::size_t> repeated;
        if (list) {
            std::set<std::string_view> ids;
            for (std::size_t i = 0; i < list->boards.size(); ++i)
                if (!ids.insert(list->boards[i].id).second)
                    repeated.push_back(i);
        }
        if (list && list->unreadable_entries.empty() && repeated.empty())
            return std::optional<BoardListRepair>();

        BoardListRepair repair;
        const fs::path aside = set_aside_name(path);
        repair.set_aside = aside.filename().string();
        if (list) {
            repair.kind = BoardListRepair::Kind::EntriesSkipped;
            // The original stays beside the mended list, so nothing the entries held is lost.
            if (auto w = atomic_write(aside, text); !w)
                return fail("Failed to keep a copy of boards.json: " + w.error());
            for (auto it = repeated.rbegin(); it != repeated.rend(); ++it) {
                log::warn(LOG_TARGET,
                          "Removed a second entry of board " + list->boards[*it].id + " from boards.json");
                list->boards.erase(list->boards.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            repair.duplicates = repeated.size();
            const fs::path folder = area.boards_folder();
            for (const auto& bad : list->unreadable_entries) {
                std::optional<model::Board> from_file;
                if (bad.id && security::validate_id(*bad.id, "board") && !find_board(list->boards, *bad.id))
                    if (auto doc = read_board_file_if_present(folder, *bad.id);
                        doc && *doc && (*doc)->board.id == *bad.id)
                        from_file = std::move((*doc)->board);
                log::warn(LOG_TARGET, "Skipped an unreadable entry of boards.json" +
                                          (bad.id ? " (board " + *bad.id + ")" : std::string()) + ": " +
                                          bad.error +
                                          (from_file ? "; listed again from its board file" : "; left out"));
                if (from_file) {
                    list->boards.push_back(std::move(*from_file));
                    ++repair.restored;
                } else {
                    ++repair.left_out;
                }
            }
            list->unreadable_entries.clear();
        } else {
            repair.kind = BoardListRepair::Kind::Rebuilt;
            // A file is copied aside and then replaced in one rename, so a reader meanwhile never
            // finds the list missing (which reads as "no boards"); a folder can only be moved.
            if (readable) {
                if (auto w = atomic_write(aside, text); !w)
                    return fail("Failed to keep a copy of boards.json: " + w.error());
            } else if (::rename(path.c_str(), aside.c_str()) != 0) {
                return fail("Failed to set aside the unreadable boards.json: " +
                            std::string(std::strerror(errno)));
            }
            log::warn(LOG_TARGET, "boards.json could not be read (" + why + "); kept as " + repair.set_aside +
                                      " and made again from the board files");
            list.emplace();
            list->boards = boards_from_files(area, repair.left_out);
            repair.restored = list->boards.size();
            if (readable)
                take_places_from(list->boards, readable_entries_of(text));
        }
        if (auto w = edit.save(*list); !w)
            return fail(w.error());
        log::info(LOG_TARGET, "Board list mended: " + describe_board_list_repair(repair));
        return std::optional<BoardListRepair>(std::move(repair));
    });
}

Result<std::optional<BoardListRepair>> repair_board_list_and_tell(const DataArea& area) {
    auto r = repair_board_list(area);
    if (r && *r)
        post_data_notice(
            {"warning",
             (*r)->kind == BoardListRepair::Kind::Rebuilt ? "Board list rebuilt" : "Board list mended",
             describe_board_list_repair(**r)});
    return r;
}

} // namespace tobrel::storage
