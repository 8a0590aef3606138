// Moving boards between two data areas.
//
// The transfer plans under both areas' board-list locks, writes the plan as a journal into the
// source area, and only then places files. Placing never removes a source that was copied, so
// until both lists are rewritten every board is still complete in the source; a failure up to
// the list writes puts back what was placed and answers the failure with nothing changed. The
// sources of moved files go after both lists are written, and the journal last. Every step can
// be run again (a file already placed is not placed twice; a list entry is appended only while
// the source still lists it), so a transfer killed anywhere is finished by the next one that
// finds its journal.
#include "storage/store.h"
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/utf8.h"
#include "images/cleanup.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "storage/read_capped.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;
using board_purge::read_json_file;
using board_purge::to_pretty_json;

namespace {

struct Journal {
    fs::path source;
    fs::path destination;
    std::string user_id;
    json::Value new_list_version; // of a destination list the transfer creates
    json::Array entries;          // the moving entries, "userId" already set
    std::vector<std::string> board_files, move_images, copy_images;
};

fs::path journal_path(const fs::path& area) {
    return area / TRANSFER_JOURNAL_FILE;
}

json::Value names_value(const std::vector<std::string>& names) {
    json::Array a;
    for (const auto& n : names)
        a.emplace_back(n);
    return a;
}

std::string journal_text(const Journal& j) {
    fs::path rel = j.destination.lexically_normal().lexically_relative(j.source.lexically_normal());
    const std::string destination = rel.empty() ? j.destination.string() : rel.string();
    json::Object o;
    o.set("destination", destination);
    o.set("userId", j.user_id);
    o.set("newListVersion", j.new_list_version);
    o.set("entries", j.entries);
    o.set("boardFiles", names_value(j.board_files));
    o.set("moveImages", names_value(j.move_images));
    o.set("copyImages", names_value(j.copy_images));
    return to_pretty_json(json::Value(std::move(o)));
}

bool plain_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

Result<std::vector<std::string>> names_of(const json::Value& doc, const char* key) {
    const json::Value* v = doc.find(key);
    if (!v || !v->is_array())
        return fail(std::string("no ") + key + " list");
    std::vector<std::string> out;
    for (const auto& e : v->as_array()) {
        if (!e.is_string() || !plain_name(e.as_string()))
            return fail(std::string("a bad name in ") + key);
        out.push_back(e.as_string());
    }
    return out;
}

// The journal of an interrupted transfer out of `area`, if there is one.
Result<std::optional<Journal>> read_journal(const fs::path& area) {
    const fs::path file = journal_path(area);
    if (!exists_no_follow(file))
        return std::optional<Journal>{};
    auto doc = read_json_file(file);
    auto bad = [](const std::string& why) {
        return fail("The journal of an interrupted board transfer cannot be used (" + why +
                    "); nothing was moved. Move or remove " + std::string(TRANSFER_JOURNAL_FILE) +
                    " to go on.");
    };
    if (!doc)
        return bad(doc.error());
    Journal j;
    j.source = area;
    const json::Value* dest = doc->find("destination");
    const json::Value* user = doc->find("userId");
    const json::Value* entries = doc->find("entries");
    if (!dest || !dest->is_string() || !user || !user->is_string() || !entries || !entries->is_array())
        return bad("a member is missing");
    j.destination = (area / dest->as_string()).lexically_normal();
    j.user_id = user->as_string();
    if (!security::validate_user_id(j.user_id))
        return bad("unsafe user id");
    if (const json::Value* v = doc->find("newListVersion"))
        j.new_list_version = *v;
    j.entries = entries->as_array();
    for (const auto& e : j.entries) {
        const json::Value* id = e.find("id");
        if (!id || !id->is_string() || !security::validate_id(id->as_string(), "board"))
            return bad("a bad entry");
    }
    for (auto [key, out] : {std::pair{"boardFiles", &j.board_files},
                            {"moveImages", &j.move_images},
                            {"copyImages", &j.copy_images}}) {
        auto names = names_of(*doc, key);
        if (!names)
            return bad(names.error());
        *out = std::move(*names);
    }
    struct stat st {};
    if (::stat(j.destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return bad("its destination is missing");
    return std::optional<Journal>{std::move(j)};
}

const std::string* string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? &m->as_string() : nullptr;
}

// Whether an entry of a list would move for `user_id` (unowned or the user's own, safe id).
bool entry_moves_for(const json::Value& entry, const std::string& user_id) {
    if (!entry.is_object())
        return false;
    const std::string* owner = string_member(entry, "userId");
    if (owner && *owner != user_id)
        return false;
    const std::string* id = string_member(entry, "id");
    return id && security::validate_id(*id, "board");
}

Result<json::Value> read_list(const fs::path& file, const char* missing_array) {
    auto doc = read_json_file(file);
    if (!doc)
        return fail(doc.error());
    const json::Value* boards = doc->find("boards");
    if (!boards || !boards->is_array())
        return fail(missing_array);
    return doc;
}

// What placing did in this run, so a failure puts back exactly that and nothing else.
struct PlacedHere {
    fs::path source, destination;
    bool renamed = false;
};

Result<void> place_all(const Journal& j, std::vector<PlacedHere>& placed) {
    remove_moving_leftovers(j.destination / "boards");
    remove_moving_leftovers(j.destination / "images");
    auto place = [&](const fs::path& from, const fs::path& to, bool keep_source) -> Result<void> {
        if (exists_no_follow(to) || !exists_no_follow(from))
            return {}; // placed before, or nothing to place
        if (keep_source) {
            if (auto r = copy_verified(from, to); !r)
                return fail("Failed to copy image: " + r.error());
            placed.push_back({from, to, false});
            return {};
        }
        auto r = place_path(from, to);
        if (!r)
            return fail(r.error());
        placed.push_back({from, to, *r == Placed::Renamed});
        return {};
    };
    for (const auto& n : j.board_files)
        if (auto r = place(j.source / "boards" / n, j.destination / "boards" / n, false); !r)
            return r;
    for (const auto& n : j.move_images)
        if (auto r = place(j.source / "images" / n, j.destination / "images" / n, false); !r)
            return r;
    for (const auto& n : j.copy_images)
        if (auto r = place(j.source / "images" / n, j.destination / "images" / n, true); !r)
            return r;
    return {};
}

// Puts back what this run placed; false when something could not be put back.
bool put_back(const std::vector<PlacedHere>& placed) {
    bool all = true;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (it->renamed) {
            if (::renameat2(AT_FDCWD, it->destination.c_str(), AT_FDCWD, it->source.c_str(),
                            RENAME_NOREPLACE) != 0) {
                log::error(LOG_TARGET,
                           "Could not put back " + lossy(it->destination) + ": " + os_error_text(errno));
                all = false;
            }
        } else if (auto r = remove_no_follow(it->destination); !r) {
            log::error(LOG_TARGET, "Could not remove the copy " + lossy(it->destination) + ": " + r.error());
            all = false;
        }
    }
    return all;
}

struct Committed {
    std::vector<std::string> appended; // ids this run appended to the destination list
    bool source_written = false;
};

std::unordered_set<std::string> ids_listed(const json::Value& list) {
    std::unordered_set<std::string> ids;
    for (const auto& e : list.find("boards")->as_array())
        if (const std::string* id = string_member(e, "id"))
            ids.insert(*id);
    return ids;
}

// Appends the entries the source still lists (and whose file, if they had one, arrived) to the
// destination list.
Result<void> commit_destination(const Journal& j, Committed& done) {
    const fs::path src_list = j.source / "boards.json";
    std::unordered_set<std::string> still_in_source;
    if (exists_no_follow(src_list)) {
        auto src = read_list(src_list, "Source boards.json missing boards array");
        if (!src)
            return fail(src.error());
        for (const auto& e : src->find("boards")->as_array())
            if (entry_moves_for(e, j.user_id))
                still_in_source.insert(*string_member(e, "id"));
    }
    const fs::path dst_list = j.destination / "boards.json";
    const bool present = exists_no_follow(dst_list);
    json::Value doc;
    if (present) {
        auto d = read_list(dst_list, "Destination boards.json missing boards array");
        if (!d)
            return fail(d.error());
        doc = std::move(*d);
    } else {
        doc = json::Object{
            {"version", j.new_list_version.is_null() ? json::Value("0.2.0") : j.new_list_version},
            {"boards", json::Array{}}};
    }
    const auto listed = ids_listed(doc);
    const std::unordered_set<std::string> with_file(j.board_files.begin(), j.board_files.end());
    json::Array& boards = doc.as_object().find("boards")->as_array();
    for (const auto& e : j.entries) {
        const std::string& id = *string_member(e, "id");
        if (!still_in_source.count(id) || listed.count(id))
            continue;
        const std::string file = "board-" + id + ".json";
        if (with_file.count(file) && !exists_no_follow(j.destination / "boards" / file))
            continue; // deleted since
        boards.push_back(e);
        done.appended.push_back(id);
    }
    if (present && done.appended.empty())
        return {};
    if (auto w = atomic_write(dst_list, to_pretty_json(doc)); !w) {
        done.appended.clear();
        return fail(w.error());
    }
    return {};
}

Result<void> commit_source(const Journal& j, Committed& done) {
    const fs::path src_list = j.source / "boards.json";
    if (!exists_no_follow(src_list))
        return {};
    auto doc = read_list(src_list, "Source boards.json missing boards array");
    if (!doc)
        return fail(doc.error());
    std::unordered_set<std::string> moving;
    for (const auto& e : j.entries)
        moving.insert(*string_member(e, "id"));
    json::Array& boards = doc->as_object().find("boards")->as_array();
    const std::size_t before = boards.size();
    std::erase_if(boards, [&](const json::Value& e) {
        return entry_moves_for(e, j.user_id) && moving.count(*string_member(e, "id"));
    });
    if (boards.size() == before)
        return {};
    if (auto w = atomic_write(src_list, to_pretty_json(*doc)); !w)
        return fail(w.error());
    done.source_written = true;
    return {};
}

// Takes the appended entries out of the destination list again.
bool undo_destination(const Journal& j, const Committed& done) {
    if (done.appended.empty())
        return true;
    const fs::path dst_list = j.destination / "boards.json";
    auto doc = read_list(dst_list, "Destination boards.json missing boards array");
    if (!doc)
        return false;
    const std::unordered_set<std::string> ids(done.appended.begin(), done.appended.end());
    std::erase_if(doc->as_object().find("boards")->as_array(), [&](const json::Value& e) {
        const std::string* id = string_member(e, "id");
        return id && ids.count(*id);
    });
    return static_cast<bool>(atomic_write(dst_list, to_pretty_json(*doc)));
}

void remove_moved_sources(const Journal& j) {
    auto clear = [&](const char* folder, const std::vector<std::string>& names) {
        for (const auto& n : names) {
            const fs::path from = j.source / folder / n;
            if (!exists_no_follow(from) || !exists_no_follow(j.destination / folder / n))
                continue;
            if (auto r = remove_no_follow(from); !r)
                log::warn(LOG_TARGET,
                          "Could not remove " + lossy(from) + " after it was copied: " + r.error());
        }
    };
    clear("boards", j.board_files);
    clear("images", j.move_images);
}

void remove_journal(const Journal& j) {
    if (::unlink(journal_path(j.source).c_str()) != 0 && errno != ENOENT)
        log::warn(LOG_TARGET, "Could not remove the finished transfer's journal: " + os_error_text(errno));
    else
        sync_dir(j.source);
}

// Runs a journal to its end. A fresh run (its plan just written) that fails before the lists
// are both written puts everything back and removes the journal; an interrupted one only goes
// forward, and a failure leaves the journal for the next attempt.
Result<void> run_journal(const Journal& j, bool fresh) {
    std::vector<PlacedHere> placed;
    Committed done;
    auto give_up = [&](const std::string& why, bool lists_restored) -> Result<void> {
        if (fresh && lists_restored && put_back(placed))
            remove_journal(j);
        return fail(why);
    };
    if (auto r = place_all(j, placed); !r)
        return give_up(r.error(), true);
    // A resumed run cannot tell what the interrupted one copied, so it flushes contents as well.
    const bool copied =
        !fresh || std::any_of(placed.begin(), placed.end(), [](const PlacedHere& p) { return !p.renamed; });
    flush_to_disk(
        {j.destination / "boards", j.destination / "images", j.source / "boards", j.source / "images"},
        copied);
    if (auto r = commit_destination(j, done); !r)
        return give_up(r.error(), true);
    if (auto r = commit_source(j, done); !r)
        return give_up(r.error(), fresh && undo_destination(j, done));
    remove_moved_sources(j);
    remove_journal(j);
    return {};
}

struct Plan {
    Journal journal;
    TransferSummary summary;
    bool moves = false;
};

Result<Plan> make_plan(const fs::path& source, const fs::path& destination, const std::string& user_id) {
    Plan plan;
    Journal& j = plan.journal;
    j.source = source;
    j.destination = destination;
    j.user_id = user_id;
    TransferSummary& s = plan.summary;

    auto src = read_json_file(source / "boards.json");
    if (!src)
        return fail(src.error());
    const json::Value* src_boards = src->find("boards");
    if (!src_boards || !src_boards->is_array())
        return fail("Source boards.json missing boards array");
    const fs::path dst_list = destination / "boards.json";
    json::Value dst;
    if (exists_no_follow(dst_list)) {
        auto d = read_json_file(dst_list);
        if (!d)
            return fail(d.error());
        dst = std::move(*d);
    } else {
        const json::Value* version = src->find("version");
        j.new_list_version = version ? *version : json::Value("0.2.0");
        dst = json::Object{{"version", j.new_list_version}, {"boards", json::Array{}}};
    }
    const json::Value* dst_boards = dst.find("boards");
    if (!dst_boards || !dst_boards->is_array())
        return fail("Destination boards.json missing boards array");

    std::unordered_set<std::string> dest_ids = ids_listed(dst);
    dest_ids.merge(board_file_ids(destination / "boards"));

    std::vector<std::string> moving_ids, staying_ids;
    for (const json::Value& e : src_boards->as_array()) {
        const std::string* owner = e.is_object() ? string_member(e, "userId") : nullptr;
        const std::string* id = e.is_object() ? string_member(e, "id") : nullptr;
        bool moves = false;
        // NOLINTNEXTLINE(bugprone-branch-clone): two of the checks, in order, share one message
        if (!e.is_object()) {
            log::warn(LOG_TARGET, "Left a board with a missing or unsafe id in place during transfer");
        } else if (owner && *owner != user_id) {
            // another account's board
        } else if (!id || !security::validate_id(*id, "board")) {
            log::warn(LOG_TARGET, "Left a board with a missing or unsafe id in place during transfer");
        } else if (dest_ids.count(*id)) {
            log::info(LOG_TARGET, "Left board " + *id + " in place - the destination already lists that id");
            ++s.boards_skipped_conflicts;
        } else {
            moves = true;
        }
        if (moves) {
            json::Value moved = e;
            moved.as_object().set("userId", user_id);
            j.entries.push_back(std::move(moved));
            moving_ids.push_back(*id);
        } else {
            ++s.boards_left_behind;
            if (id)
                staying_ids.push_back(*id);
        }
    }
    if (moving_ids.empty())
        return plan;
    plan.moves = true;
    const bool nothing_stays = s.boards_left_behind == 0;

    // The destination's folders come first: a plan is only written when it can be carried out.
    std::error_code ec;
    fs::create_directories(destination, ec);
    for (auto [folder, text] : {std::pair{"boards", "Failed to create destination boards directory: "},
                                {"images", "Failed to create destination images directory: "}})
        if (auto r = storage::area_folder(destination, folder, text); !r)
            return fail(r.error());

    images::ImageRefs moved_refs, kept_refs;
    (void)board_purge::scan_board_image_refs(source / "boards", moving_ids, moved_refs);
    const bool kept_all_read = board_purge::scan_board_image_refs(source / "boards", staying_ids, kept_refs);
    images::add_derived_image_names(moved_refs);
    images::add_derived_image_names(kept_refs);

    const fs::path src_boards_dir = source / "boards", dst_boards_dir = destination / "boards";
    for (const std::string& id : moving_ids) {
        const std::string name = "board-" + id + ".json";
        struct stat st {};
        if (::lstat((src_boards_dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Each name is one entry of the area's own folder (from a checked id, or read from the
        // folder), never resolved, so it lies inside that folder wherever the folder is; no
        // per-file canonical path (two of them per file were half a rename transfer's cost).
        if (!plain_name(name))
            return fail("Path traversal detected: path escapes allowed directory");
        if (exists_no_follow(dst_boards_dir / name)) {
            log::info(LOG_TARGET,
                      "Skipped board data file '" + name + "' - already exists in the destination");
            ++s.files_skipped_conflicts;
            continue;
        }
        j.board_files.push_back(name);
    }

    const fs::path src_images = source / "images", dst_images = destination / "images";
    struct stat folder {};
    if (::lstat(src_images.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
        const Listing listing = list_entries(src_images);
        if (listing.open_error != 0)
            return fail("Failed to read images directory: " + os_error_text(listing.open_error));
        if (listing.read_error != 0)
            return fail("Failed to read image entry: " + os_error_text(listing.read_error));
        for (const std::string& name : listing.names) {
            struct stat st {};
            if (::lstat((src_images / name).c_str(), &st) != 0)
                continue;
            // Regular files, and links as links: a board's image that is a link travels with it.
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                continue;
            if (!utf8::is_valid(name)) {
                log::warn(LOG_TARGET, "Skipped image with a non-UTF-8 name during transfer");
                continue;
            }
            if (!moved_refs.count(name) && !nothing_stays)
                continue;
            if (!plain_name(name))
                return fail("Path traversal detected: path escapes allowed directory");
            if (exists_no_follow(dst_images / name)) {
                log::info(LOG_TARGET, "Skipped image '" + name + "' - already exists in the destination");
                ++s.files_skipped_conflicts;
                continue;
            }
            if (kept_all_read && !kept_refs.count(name)) {
                j.move_images.push_back(name);
                ++s.images_moved;
            } else {
                j.copy_images.push_back(name);
                ++s.images_copied;
            }
        }
    }
    s.boards_moved = moving_ids.size();
    return plan;
}

// Runs a found journal under the locks its two areas need; true when one was found and finished.
Result<bool> finish_found(const fs::path& area, const fs::path& other, bool& foreign) {
    auto j = read_journal(area);
    if (!j)
        return fail(j.error());
    if (!*j)
        return false;
    if (!same_area((*j)->destination, other)) {
        foreign = true;
        return false;
    }
    log::info(LOG_TARGET, "Finishing an interrupted board transfer for user " + (*j)->user_id);
    if (auto r = run_journal(**j, false); !r)
        return fail(r.error());
    return true;
}

} // namespace

Result<void> finish_interrupted_transfer(const fs::path& area) {
    const auto hold = storage::hold_data_areas();
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto j = read_journal(area);
        if (!j)
            return fail(j.error());
        if (!*j)
            return {};
        auto locks = lock_two_lists(area, (*j)->destination);
        auto again = read_journal(area); // it may have been finished while this waited
        if (!again)
            return fail(again.error());
        if (!*again)
            return {};
        if (!same_area((*again)->destination, (*j)->destination))
            continue;
        log::info(LOG_TARGET, "Finishing an interrupted board transfer for user " + (*again)->user_id);
        return run_journal(**again, false);
    }
    return {};
}

Result<TransferSummary> transfer_boards(const fs::path& source, const fs::path& destination,
                                        const std::string& user_id) {
    if (auto r = security::validate_user_id(user_id); !r)
        return fail(r.error());
    const auto hold = storage::hold_data_areas();
    for (;;) {
        auto locks = lock_two_lists(source, destination);
        // Interrupted transfers touching either area are finished first; one whose other area
        // is a third one is finished under that pair's locks.
        std::optional<fs::path> foreign_area;
        for (const auto& [area, other] : {std::pair{source, destination}, std::pair{destination, source}}) {
            bool foreign = false;
            auto r = finish_found(area, other, foreign);
            if (!r)
                return fail(r.error());
            if (foreign)
                foreign_area = area;
        }
        if (foreign_area) {
            locks = {};
            if (auto r = finish_interrupted_transfer(*foreign_area); !r)
                return fail(r.error());
            continue;
        }

        if (!exists_no_follow(source / "boards.json"))
            return TransferSummary{};
        auto plan = make_plan(source, destination, user_id);
        if (!plan)
            return fail(plan.error());
        if (plan->moves) {
            if (auto w = atomic_write(journal_path(source), journal_text(plan->journal)); !w)
                return fail(w.error());
            if (auto r = run_journal(plan->journal, true); !r)
                return fail(r.error());
        }
        const TransferSummary& s = plan->summary;
        if (plan->moves)
            log::info(LOG_TARGET, "Transferred " + std::to_string(s.boards_moved) + " board(s) for user " +
                                      user_id + " (" + std::to_string(s.boards_left_behind) +
                                      " left behind, " + std::to_string(s.images_moved) + " images moved, " +
                                      std::to_string(s.images_copied) + " copied)");
        return s;
    }
}

} // namespace tobrel::user_data
