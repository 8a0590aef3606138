/*
 * Brings cloud board changes into one local data area and hands uploaded-later work a conflict
 * copy instead of losing it. One PullRun carries the state through a fixed sequence: start,
 * listings, plan, conflict copies, downloads, metadata, retry bookkeeping, last commit. Worker
 * threads fetch and write board files, while the calling thread alone changes the working list,
 * which stays in memory until the last commit merges it with the file. The sync watermark moves
 * after that commit, so a pull that stops earlier is offered the same rows again. Each phase
 * relies on what the earlier ones left in PullRun.
 */
#include "cloud/pull/pull.h"

#include "cloud/client/board_fetch.h"
#include "cloud/client/listing.h"
#include "cloud/offline_queue/connectivity.h"
#include "cloud/pull/board_images.h"
#include "cloud/pull/board_list_commit.h"
#include "cloud/pull/conflict_copy.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/list_metadata.h"
#include "cloud/pull/orphans.h"
#include "cloud/pull/preserve_edits.h"
#include "cloud/pull/sort_keys.h"
#include "cloud/sync/retry_bookkeeping.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "storage/store.h"
#include "sync_state/sync_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace tobrel::cloud::pull {

namespace fs = std::filesystem;
using storage::BoardMetadataFailureKind;
using sync::SYNC_LOG_TARGET;
using sync::SyncResult;

namespace {

// The id listing asks the cloud for the id column alone, so its rows need no other field.
struct BoardIdRow {
    std::string id;
};
constexpr auto json_record(json::Of<BoardIdRow>) {
    using namespace json::describe;
    return record<BoardIdRow>("struct BoardIdRow", field("id", &BoardIdRow::id, required, needs_value));
}

// Element ids and references replaced by positions, sync marks and defaults the cloud fills in
// made equal, so a board compares equal to its conflict copy and to its own cloud round trip.
std::vector<model::Element> normalized_elements(const std::vector<model::Element>& elements) {
    // Maps each element id to its place in the list. With a duplicate id, try_emplace keeps the
    // first place, so both elements and every reference to that id get the same mark.
    std::map<std::string, std::string> position;
    for (std::size_t i = 0; i < elements.size(); ++i)
        position.try_emplace(elements[i].id(), "#" + std::to_string(i));
    // Ids of this board become "#" plus their place, foreign ids "=" plus themselves. In a board
    // of elements a and b, a connector attached to b points to "#1", and one attached to an id x
    // outside the board to "=x". The two prefixes keep a foreign id that happens to read "#1"
    // apart from a place.
    auto ref = [&](const std::string& id) {
        auto it = position.find(id);
        return it == position.end() ? "=" + id : it->second;
    };
    std::vector<model::Element> out;
    out.reserve(elements.size());
    for (const auto& source : elements) {
        // Works on a clone, because the sources belong to the caller and must keep their real ids.
        model::Element e = model::clone_element(source);
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                k.id = ref(k.id);
                k.sync_version = 0;
                k.synced = false;
                // An absent lock flag and an explicit false mean the same here, so both become
                // false.
                k.locked = k.locked.value_or(false);
                if constexpr (std::is_same_v<K, model::ImageElement>) {
                    if (k.parent_column)
                        k.parent_column = ref(*k.parent_column);
                    // Only an explicit false is dropped to match an absent flag; a true
                    // placeholder mark stays and still makes two images differ.
                    if (k.is_placeholder == false)
                        k.is_placeholder.reset();
                } else if constexpr (std::is_same_v<K, model::ColumnElement>) {
                    for (auto& c : k.children)
                        c = ref(c);
                } else if constexpr (std::is_same_v<K, model::ConnectorElement>) {
                    // Both ends get the same treatment, and an end that is not attached to an
                    // element has no id to replace.
                    for (auto* end : {&k.start_endpoint, &k.end_endpoint})
                        if (auto* a = std::get_if<model::AttachedEndpoint>(&end->value))
                            a->element_id = ref(a->element_id);
                }
            },
            e.kind);
        out.push_back(std::move(e));
    }
    return out;
}

// Compares elements in list order, so the same elements in another order count as different. The
// two cheap checks come first and spare the normalized copies for boards that differ in size or
// folder. The board name is left out because a conflict copy carries another name than its source.
bool same_elements(const model::BoardData& a, const model::BoardData& b) {
    return a.elements.size() == b.elements.size() && a.board.parent_id == b.board.parent_id &&
           normalized_elements(a.elements) == normalized_elements(b.elements);
}

} // namespace

// The stricter comparison, for a local board against its cloud version: a rename alone already
// counts as a local edit worth keeping.
bool same_board_content(const model::BoardData& a, const model::BoardData& b) {
    return a.board.name == b.board.name && same_elements(a, b);
}

// Hashes the same content that same_board_content compares: normalized elements, name and parent.
// Boards that differ only in element ids or sync marks therefore get the same text. When the
// elements cannot be serialized the result is an empty string, which callers must not take for a
// fingerprint of real content.
std::string board_content_fingerprint(const model::BoardData& doc) {
    std::string text;
    if (auto r = model::serialize_element(normalized_elements(doc.elements), text); !r)
        return {};
    text += '\n';
    text += doc.board.name;
    // The marker before the parent keeps a board without a parent ("-") apart from one whose
    // parent id is present but empty ("=").
    text += doc.board.parent_id ? "\n=" + *doc.board.parent_id : std::string("\n-");
    // 64-bit FNV-1a over the bytes: exclusive-or first, then multiply, with unsigned wrap-around.
    // It tells contents apart quickly but is no cryptographic hash.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // The longest result is 16 hex digits, a dash, 20 digits of a 64-bit length and the
    // terminator, 38 bytes in all, so 40 are enough. The length at the end tells apart texts of
    // different size whose hashes collide.
    char out[40];
    std::snprintf(out, sizeof out, "%016llx-%zu", static_cast<unsigned long long>(h), text.size());
    return out;
}

// Looks for a copy by the name a conflict copy of this board would get, then compares the file's
// content, since an equal name alone proves nothing. A candidate whose file is absent or cannot be
// read is passed over, so the worst outcome is one more copy rather than lost edits. Returns the
// id of the first match in list order.
std::optional<std::string> listed_copy_holding(const storage::BoardList& list, const fs::path& boards_dir,
                                               const model::BoardData& local) {
    const std::string copy_name = conflict_copy_name(local.board.name);
    for (const auto& b : list.boards) {
        // Pushed since, the copy still holds the same work.
        if (b.name != copy_name || b.id == local.board.id)
            continue;
        auto existing = storage::read_board_file_if_present(boards_dir, b.id);
        if (existing && *existing && same_elements(**existing, local))
            return b.id;
    }
    return std::nullopt;
}

namespace {

// Compares the user signed in now with the one the area was resolved for. It is asked again before
// writes because a pull spends long stretches on the network, during which the user can sign out
// or change accounts.
Result<void> area_still_current(const storage::DataArea& area) {
    if (storage::current_user_id() != area.user_id)
        return fail(AREA_CHANGED_MESSAGE);
    return {};
}

} // namespace

// Runs through its exits from cheap to costly: no file, nothing unsynced, already copied, same as
// the cloud, already held by a listed copy. Only after all of these is a new copy written. Any
// error means the edits are not secured, so the caller must leave the source file as it is.
Result<Preserved, PreserveFailure> preserve_local_edits(const storage::BoardListEdit& edit,
                                                        const fs::path& boards_dir,
                                                        const std::string& board_id,
                                                        const model::BoardData* cloud,
                                                        std::optional<std::uint64_t> copied_at) {
    auto file = storage::read_board_file_if_present(boards_dir, board_id);
    if (!file)
        return Err<PreserveFailure>{{PreserveError::Read, {file.error().kind, file.error().message}}};
    Preserved p;
    // No file means nothing to lose: the result is empty and the caller may write. An empty
    // `local` is how the caller can tell this from a board that was read.
    if (!*file)
        return p;
    const model::BoardData& local = **file;
    // Set before the early exits below, because the caller takes settings, creation time and
    // collapsed state from it even when no copy was needed.
    p.local = local.board;
    if (local.board.synced)
        return p;
    // The same generation as when the earlier copy was taken means that no edit came in since, so
    // that copy still holds everything. A second copy and a second conflict report are avoided.
    // With one more edit the numbers differ and the checks below run again.
    if (copied_at && storage::edit_generation(board_id) == *copied_at)
        return p;
    // Without a known cloud version this check is skipped and the edits are treated as different,
    // which errs on the side of keeping them.
    if (cloud && same_board_content(local, *cloud))
        return p;

    // Loaded through the edit rather than taken from the pull's working list, so that copies
    // listed since the pull began are seen and no entry written meanwhile is dropped by the save
    // below.
    auto list = edit.load();
    if (!list)
        return Err<PreserveFailure>{
            {PreserveError::CopyWrite, {BoardMetadataFailureKind::Transient, list.error()}}};
    ConflictCopy copy = make_conflict_copy(local);
    // The conflict is still reported, but points to the copy that already exists. `new_copy` stays
    // empty, so a later failed write does not withdraw a copy that this call did not make.
    if (auto kept = listed_copy_holding(*list, boards_dir, local)) {
        copy.conflict.conflictCopyId = *kept;
        p.conflict = std::move(copy.conflict);
        return p;
    }
    // The file goes first and the list entry second: the list then never names a copy whose file
    // was not written.
    if (auto w = storage::write_conflict_copy(boards_dir, copy.document); !w)
        return Err<PreserveFailure>{
            {PreserveError::CopyWrite, {BoardMetadataFailureKind::Transient, w.error()}}};
    // Taken now because `copy` is moved from on the next line, while the id is still needed for
    // the clean-up and the result.
    const std::string copy_id = copy.entry.id;
    auto conflict = insert_conflict_copy_entry(*list, std::move(copy), edit.area().user_id);
    // If the list cannot be saved, the file just written would belong to no entry, so it is
    // removed again. The source has not been touched and still holds the edits.
    if (auto s = edit.save(*list); !s) {
        if (auto path = storage::board_file_path(boards_dir, copy_id))
            (void)storage::remove_board_file(*path);
        return Err<PreserveFailure>{
            {PreserveError::CopyWrite, {BoardMetadataFailureKind::Transient, s.error()}}};
    }
    p.conflict = std::move(conflict);
    p.new_copy = copy_id;
    return p;
}

// Recorded before the write: a save started after it must find them.
Result<CloudBoardDocument> kept_cloud_board_document(const storage::DataArea& area,
                                                     const std::string& local_id,
                                                     const cloud::BoardData& fetched) {
    auto converted = cloud_board_document(fetched);
    if (!converted)
        return converted;
    // A failure to record the ids fails the whole conversion, so neither download path goes on to
    // write a document whose kept elements are not on record.
    if (auto r = sync_state::record_kept_cloud_element_ids(sync_state::sync_state_path(area.root), local_id,
                                                           converted->kept_ids);
        !r)
        return fail("Could not record the cloud elements of board " + local_id +
                    " that this version does not show: " + r.error());
    return converted;
}

namespace {

// Takes a copy that this task listed off the list again (its source keeps the edits).
void withdraw_copy(const storage::BoardListEdit& edit, const fs::path& boards_dir,
                   const std::string& copy_id) {
    // Works through the caller's own edit, so the lock under which the copy was listed is still
    // held while it is taken off again.
    if (auto list = edit.load()) {
        std::erase_if(list->boards, [&](const model::Board& b) { return b.id == copy_id; });
        (void)edit.save(*list);
    }
    if (auto path = storage::board_file_path(boards_dir, copy_id))
        (void)storage::remove_board_file(*path);
}

// The kind decides what settle_failure does: Transient leaves the list entry's synced flag alone,
// the others clear it; TooLarge is reported without an error text; Unparseable goes through the
// two-pull rule of settle_unparseable.
enum class FailKind { Unparseable, TooLarge, Transient, LocalEditLanded, CopyWriteFailed, WriteFailed };

// What a worker hands back to the calling thread. `conflict` arrives without the remote version
// and time, which download_updates fills in from the cloud row, and `text` goes with `failed`.
struct UpdateOutcome {
    bool written = false;
    std::optional<sync::SyncConflict> conflict;
    std::optional<FailKind> failed;
    std::string text;
};

// `local_id` names the file and the list entry, while the row carries the cloud's ids; the two can
// differ. `copied_at` is empty for a board that had no conflict pass before the download.
struct UpdateInput {
    std::string local_id;
    CloudBoard row;
    std::optional<std::uint64_t> copied_at;
};

// Used by all download threads at once. Everything but the counter is held by reference, so the
// owner has to outlive the work, and `known` must not change while downloads run.
struct Shared {
    const storage::DataArea& area;
    const CloudConfig& config;
    const std::string& token;
    EventSink& events;
    const KnownBoards& known;
    std::atomic<std::uint64_t> completed{0};
    std::uint64_t total = 0;
    void progress(const std::string& id) {
        // fetch_add returns the old value, so the first board to finish reports 1 and the last one
        // `total`. Numbers follow the order of finishing, not the order of the plan.
        sync::emit_sync_progress(events, "download", completed.fetch_add(1) + 1, total, id);
    }
};

FailKind fail_kind_of(BoardMetadataFailureKind k) {
    switch (k) {
    case BoardMetadataFailureKind::Unparseable:
        return FailKind::Unparseable;
    case BoardMetadataFailureKind::TooLarge:
        return FailKind::TooLarge;
    case BoardMetadataFailureKind::Transient:
        return FailKind::Transient;
    }
    // Reached only by a value outside the enumerators; it is then treated as something to try
    // again.
    return FailKind::Transient;
}

// The id to fetch content by: the row's separate cloud id when it has one, otherwise the row's own
// id. An empty cloud id counts as none.
std::string cloud_key(const CloudBoard& row) {
    return row.cloud_id && !row.cloud_id->empty() ? *row.cloud_id : row.id;
}

// Runs on a worker thread. Fetching, converting and downloading images happen before the
// board-list lock is taken, so a user save waits only for the short read, copy and write at the
// end. It does not touch the pull's working list; the outcome tells download_updates what to
// change there.
UpdateOutcome update_board_from_cloud(Shared& s, const UpdateInput& in) {
    UpdateOutcome out;
    auto fetched = fetch_board_data(s.config, s.token, cloud_key(in.row));
    std::optional<model::BoardData> doc;
    // Has three states: empty when there was no content to convert, an error when the conversion
    // or its record failed, or the document. The first two leave `doc` empty, and then nothing is
    // written.
    std::optional<Result<CloudBoardDocument>> converted;
    if (fetched && *fetched)
        converted = kept_cloud_board_document(s.area, in.local_id, **fetched);
    if (converted && !*converted) {
        log::warn(SYNC_LOG_TARGET, converted->error());
        out.failed = FailKind::Transient;
        out.text = converted->error();
    } else if (converted) {
        doc = std::move((*converted)->doc);
        // The file keeps the local id, under which the list and other boards know it, and the
        // cloud's id goes into cloud_id. Without this the document could be written under another
        // name than the file it replaces.
        doc->board.id = in.local_id;
        doc->board.cloud_id = in.row.id;
        doc->board.updated_at = now_rfc3339();
        // The parent comes from the cloud and is checked against the known boards before it is
        // stored.
        doc->board.parent_id = adoptable_parent(in.row.id, in.row.user_id, doc->board.parent_id, s.known);
        const std::size_t n = download_board_images(s.token, 1, s.area.root, s.config, *doc);
        if (n > 0)
            log::info(SYNC_LOG_TARGET,
                      "Downloaded " + std::to_string(n) + " images for updated board " + in.local_id);
    } else {
        log::warn(SYNC_LOG_TARGET,
                  "Could not fetch full content for board " + in.local_id + ", updating metadata only");
        out.failed = FailKind::Transient;
        out.text = fetched ? "The cloud copy of the board could not be found"
                           : "Could not fetch the cloud copy: " +
                                 sync::redact_error_text(fetched.error().to_string());
    }
    if (doc) {
        auto dir = s.area.boards_dir();
        if (!dir) {
            log::error(SYNC_LOG_TARGET, "Failed to write board data for " + in.local_id + ": " + dir.error());
            out.failed = FailKind::Transient;
            out.text = dir.error();
        } else {
            // Held from the read of the local file to the write of the cloud version: a user save
            // holds the same lock across its write, so no edit can land between the two unseen.
            storage::update_board_list(s.area, [&](const storage::BoardListEdit& edit) {
                // Checked inside the lock, directly before the writes, because the download above
                // may have outlasted the session it started in.
                if (auto ok = area_still_current(s.area); !ok) {
                    out.failed = FailKind::Transient;
                    out.text = ok.error();
                    return;
                }
                // Passing the fetched document lets a board whose unsynced state already equals
                // the cloud's go through without a copy.
                auto kept = preserve_local_edits(edit, *dir, in.local_id, &*doc, in.copied_at);
                if (!kept) {
                    // Only a read failure says something about the file itself. A failed copy gets
                    // its own kind, so it never counts towards setting the file aside.
                    out.failed = kept.error().what == PreserveError::Read
                                     ? fail_kind_of(kept.error().read.kind)
                                     : FailKind::CopyWriteFailed;
                    out.text = kept.error().read.text;
                    return;
                }
                // The cloud has no settings, creation time or collapsed state: the local ones stay.
                if (kept->local) {
                    doc->board.settings = kept->local->settings;
                    doc->board.created_at = kept->local->created_at;
                    doc->board.is_collapsed = kept->local->is_collapsed;
                }
                if (auto w = storage::write_board_from_cloud(*dir, *doc); !w) {
                    // The local file still has its edits after a failed write, so a copy made just
                    // for this write would only be a duplicate in the user's list. A copy that was
                    // there before stays. WriteFailed also makes settle_failure mark the entry as
                    // unsynced.
                    if (kept->new_copy) {
                        withdraw_copy(edit, *dir, *kept->new_copy);
                        out.failed = FailKind::WriteFailed;
                    } else {
                        log::error(SYNC_LOG_TARGET,
                                   "Failed to write board data for " + in.local_id + ": " + w.error());
                        out.failed = FailKind::Transient;
                    }
                    out.text = w.error();
                    return;
                }
                out.written = true;
                out.conflict = std::move(kept->conflict);
            });
        }
    }
    if (out.written)
        log::info(SYNC_LOG_TARGET, "Updated board " + in.local_id + " with " +
                                       std::to_string(doc->elements.size()) + " elements from cloud");
    // Failed boards are counted too, since otherwise the progress would stop short of the total.
    s.progress(in.local_id);
    return out;
}

struct NewBoardOutcome {
    bool written = false;
    std::string text;
};

// Writes the file of a board that has no list entry yet, also on a worker thread. The entry is
// added by download_new_boards only when `written` is true, so a failure on the way leaves no
// entry without a file.
NewBoardOutcome download_new_board(Shared& s, const model::Board& board, const CloudBoard& row) {
    NewBoardOutcome out;
    auto fetched = fetch_board_data(s.config, s.token, cloud_key(row));
    if (!fetched) {
        out.text =
            "Failed to fetch content for new board: " + sync::redact_error_text(fetched.error().to_string());
        log::warn(SYNC_LOG_TARGET, "Failed to fetch content for new board " + row.id + ": " +
                                       sync::redact_error_text(fetched.error().to_string()) +
                                       ", not creating it");
    } else if (!*fetched) {
        out.text = "The cloud copy of the new board could not be found";
        log::info(SYNC_LOG_TARGET, "No content found for new board " + row.id + ", not creating it");
    } else if (auto converted = kept_cloud_board_document(s.area, board.id, **fetched); !converted) {
        out.text = converted.error();
        log::warn(SYNC_LOG_TARGET, converted.error() + "; not creating it");
    } else {
        model::BoardData doc = std::move(converted->doc);
        // The planned record replaces the one from the conversion, so the file and the list entry
        // added later agree on id, name and folder.
        doc.board = model::clone_board(board);
        log::info(SYNC_LOG_TARGET, "Downloaded new board " + row.id + " with " +
                                       std::to_string((*fetched)->elements.size()) + " elements from cloud");
        const std::size_t n = download_board_images(s.token, 1, s.area.root, s.config, doc);
        if (n > 0)
            log::info(SYNC_LOG_TARGET,
                      "Downloaded " + std::to_string(n) + " images for new board " + board.id);
        // Directory and area are asked for after the downloads, as late as possible before the
        // write.
        auto dir = s.area.boards_dir();
        if (!dir) {
            out.text = dir.error();
        } else if (auto ok = area_still_current(s.area); !ok) {
            out.text = ok.error();
        } else if (auto w = storage::write_board_from_cloud(*dir, doc); !w) {
            out.text = w.error();
        } else {
            out.written = true;
        }
    }
    s.progress(board.id);
    return out;
}

// Runs `work(i)` for i in [0, n) on `width` threads; the futures are in spawn order.
template <typename T, typename F>
std::vector<std::future<T>> run_batch(std::size_t n, std::size_t width, F work) {
    // Detached threads share one counter and take the next free index when they are done with the
    // last. With n = 7 and width = 5, five threads start on 0 to 4, and the first two to finish
    // take 5 and 6. With n = 0 no thread starts and the result is empty.
    std::vector<std::promise<T>> promises(n);
    std::vector<std::future<T>> futures;
    futures.reserve(n);
    // Taken before the promises move into shared storage; each future stays tied to its promise
    // after the move.
    for (auto& p : promises)
        futures.push_back(p.get_future());
    // Counter and promises are owned jointly by the threads, because this function returns while
    // they are still running.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    auto shared_promises = std::make_shared<std::vector<std::promise<T>>>(std::move(promises));
    // The threads copy `work`, but not what it refers to. These futures do not wait when
    // destroyed, unlike those of std::async, so a caller has to get each one before anything
    // `work` refers to goes away.
    for (std::size_t t = 0; t < std::min(width, n); ++t)
        std::thread([=] {
            for (std::size_t i; (i = next->fetch_add(1)) < n;) {
                // An exception goes to the caller through the future of its own index. The thread
                // survives it and carries on with the next index; uncaught, it would end the whole
                // program.
                try {
                    (*shared_promises)[i].set_value(work(i));
                } catch (...) {
                    (*shared_promises)[i].set_exception(std::current_exception());
                }
            }
        }).detach();
    return futures;
}

// Rethrows to find out the type, since an exception_ptr gives no direct access to the text.
std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown failure";
    }
}

struct PlanEntry {
    std::string local_id;
    CloudBoard row;
};
// `board` is the local record planned for the row; it goes into the file and later into the list
// unchanged.
struct NewEntry {
    model::Board board;
    CloudBoard row;
};

// The pointer leads into the list's own storage and is good only until the boards change. Null
// means that the id is not listed.
const std::string* label_of(const storage::BoardList& list, const std::string& id) {
    const auto* b = storage::find_board(list.boards, id);
    return b ? &b->name : nullptr;
}

// One pull from its start to its last commit: what each phase finds and leaves for the next.
struct PullRun {
    EventSink& events;
    const storage::DataArea& area;
    // May be null. It is filled only at the very end of a successful pull, and only if the base is
    // still the list as it was read.
    storage::BoardListAsRead* as_read;
    const CloudConfig* given_config;

    // The start.
    std::string token;
    // Used when the caller gave no configuration. `config` then points into this member, so a
    // PullRun must stay where it is once start_pull has run.
    std::optional<CloudConfig> own_config;
    const CloudConfig* config = nullptr;
    SyncResult result = sync::new_sync_result();
    fs::path state_path;
    sync_state::SyncState state;
    bool adoption_pending = false;
    // Empty means a full listing, either because there is no watermark yet or because start_pull
    // set it aside. record_retries reads it in this sense.
    std::optional<std::string> since;

    // The listings and the local list: the merge's base (the list as read), the working copy the
    // phases change, and the plan's matcher over the base.
    std::vector<CloudBoard> changed;
    // Ids of the cloud's boards that are not deleted, whatever the watermark. Together with
    // `ids_complete` they decide in the last phase which local boards the cloud no longer lists.
    std::set<std::string> cloud_ids;
    bool ids_complete = false;
    std::string read_text;
    // `base` stays as read, so that the last commit can tell this pull's changes in `working` from
    // changes others made to the file meanwhile.
    storage::BoardList base, working;
    std::optional<BoardMatcher> plan_matcher;
    std::uint64_t base_replacements_at_start = 0;
    // Maps a board id, local or cloud, to its owner. It is complete after list_boards and only
    // read from then on, which the download threads depend on.
    KnownBoards known;

    // The plan and what became of it.
    std::vector<PlanEntry> updates, conflicts;
    std::vector<NewEntry> news;
    // Boards whose cloud version must not be applied in this pull. They leave the update plan, are
    // passed to the metadata phase, and are not counted as readable again, even if their file
    // opens.
    std::set<std::string> hold_back;
    // Id and text of boards to be tried again. record_retries later puts the metadata failures in
    // front of these.
    std::vector<std::pair<std::string, std::string>> failures;
    // Kept apart from `failures` because these produce a report but no error, and so do not hold
    // the watermark.
    std::vector<std::string> oversized;
    std::vector<std::string> first_unparseable;
    std::vector<std::pair<std::string, fs::path>> set_aside;
    // Edit generation at the moment the conflict pass dealt with a board; handed to the download
    // so that it copies again only after a newer edit.
    std::map<std::string, std::uint64_t> copied_at;
    // Starts as a failure and gets its real value in keep_conflict_copies, so the phases after the
    // plan can use it and the earlier ones cannot.
    Result<fs::path> boards_dir = fail(std::string());

    // The list's metadata and the reports.
    bool adoption_done = false;
    ListMetadataOutcome meta;
    std::vector<std::string> set_aside_ids, too_large;
};

// The id stands in when the board is not in the working list, so a message always has something to
// name it by.
std::string name_of(const PullRun& run, const std::string& id) {
    const std::string* label = label_of(run.working, id);
    return label ? *label : id;
}

// The token, the configuration and the sync state; the watermark is set aside while a board
// order adoption or a metadata refresh needs the full board list.
Result<void> start_pull(PullRun& run, const TokenSource& token_source) {
    auto token = token_source();
    if (!token)
        return fail(token.error());
    run.token = std::move(*token);
    if (!run.given_config) {
        auto loaded_config = load_cloud_config();
        if (!loaded_config)
            return fail(loaded_config.error());
        run.own_config.emplace(std::move(*loaded_config));
    }
    // Set only after `own_config` has its final value, since the pointer may lead into it.
    run.config = run.given_config ? run.given_config : &*run.own_config;
    if (auto ok = area_still_current(run.area); !ok)
        return fail(ok.error());
    run.state_path = sync_state::sync_state_path(run.area.root);
    auto state = sync_state::load_sync_state_locked(run.state_path);
    if (!state)
        return fail(state.error());
    run.state = std::move(*state);

    // Adoption waits while the sort-key column is marked as missing, and it is over for good once
    // the state says so.
    run.adoption_pending = !BOARDS_SORT_KEY_MISSING.load() && !run.state.boardOrderAdopted;
    run.since = run.state.lastPullWatermark;
    // With no watermark the listing is full anyway. Otherwise an unchanged row would not be
    // offered, and both the board order and an owed refresh need rows that may not have changed
    // since the last pull. Only the copy in this run is reset; the stored watermark stays.
    if (run.since && (run.adoption_pending || !run.state.pendingBoardMetadataRefresh.empty())) {
        if (run.adoption_pending) {
            log::info(SYNC_LOG_TARGET, "Adopting cloud board order (#3230): pulling the full board list "
                                       "once, ignoring the watermark");
        } else {
            std::string ids;
            for (const auto& [id, _] : run.state.pendingBoardMetadataRefresh)
                ids += (ids.empty() ? "" : ", ") + id;
            log::info(SYNC_LOG_TARGET,
                      std::to_string(run.state.pendingBoardMetadataRefresh.size()) +
                          " board(s) still owe a metadata refresh (#3285): pulling the full board "
                          "list so their rows are offered again: " +
                          ids);
        }
        run.since.reset();
    }
    return {};
}

// Both listings at once, in one session of this thread; both must have finished before either
// result is used. The local list is read once both requests are out, while the answers are on
// the way (the last commit merges with the file as it is then).
Result<void> list_boards(PullRun& run) {
    const CloudConfig& config = *run.config;
    PageReader::Options id_options;
    id_options.label = "board ids";
    RowLister<BoardIdRow> id_lister(config,
                                    config.base_url + "/rest/v1/boards?select=id&deleted_at=is.null&order=id",
                                    run.token, std::move(id_options));
    CloudBoardListing changed_lister(config, run.token, run.since);
    Session listings;
    // Either pointer can be null; the two predicates below count a missing transfer as sent and as
    // finished, so that the waiting cannot hang on it.
    Transfer* const id_page = id_lister.first();
    Transfer* const changed_page = changed_lister.first();
    for (Transfer* t : {id_page, changed_page})
        if (t)
            listings.start(*t);
    auto sent = [](const Transfer* t) { return !t || t->request_sent(); };
    // Stops as soon as both requests are out, so that the disk read below uses time that would
    // otherwise be spent waiting.
    listings.run([&] { return sent(id_page) && sent(changed_page); });
    // A failed load is not returned here but after both listings have ended, and the listings' own
    // errors come before it.
    auto loaded = storage::load_board_list_as_read(run.area);
    // Noted right after the load: a later difference means that `base` no longer matches
    // `read_text`.
    run.base_replacements_at_start = base_replacements_on_this_thread();
    // Also made while they are on the way: the merge's base (the list as read) and the plan's
    // matcher over it (the base and the working copy hold the same boards in the same places until
    // the plan is made).
    if (loaded) {
        run.base = loaded->list;
        run.working = std::move(loaded->list);
        run.plan_matcher.emplace(run.base.boards);
    }
    // The listing answered first is read first, while the other's answer comes in.
    std::optional<CloudResult<Listing<BoardIdRow>>> ids;
    auto finish_ids = [&] {
        ids.emplace(id_lister.finish(listings));
        // In listing order, which is mostly the set's own: each insertion tries the end first.
        if (*ids)
            for (auto& r : (*ids)->rows)
                run.cloud_ids.insert(run.cloud_ids.end(), std::move(r.id));
    };
    auto finished = [](const Transfer* t) { return !t || t->finished(); };
    // Returns when either first page is in. If it is the ids', they are read now; otherwise the
    // changed boards are read first and the ids after them.
    listings.run([&] { return finished(id_page) || finished(changed_page); });
    if (finished(id_page))
        finish_ids();
    auto changed = changed_lister.finish(listings);
    if (!ids)
        finish_ids();
    // From here on both listings have ended, so returning early leaves no transfer running. A
    // failed id listing has to stop the pull: an empty `cloud_ids` would look as if the cloud had
    // no boards.
    if (!changed)
        return fail(changed.error().to_string());
    if (!*ids)
        return fail(ids->error().to_string());
    if (!loaded)
        return fail(loaded.error());
    run.changed = std::move(*changed);
    run.ids_complete = (*ids)->complete;
    run.read_text = std::move(loaded->text);

    // Folders another client wrote are adopted only when they name one of this account's boards
    // of the same owner, never the board itself; names only as a local save accepts them.
    for (const auto& id : run.cloud_ids)
        run.known.try_emplace(id);
    // The order of the three passes sets who wins: ids alone come first with no owner, local
    // entries put their owner in, and the changed rows overwrite both with what the cloud says
    // now. A local board is entered under its own id and under its cloud id, as a folder reference
    // may use either.
    for (const auto& b : run.working.boards) {
        run.known.insert_or_assign(b.id, b.user_id);
        if (b.cloud_id && !b.cloud_id->empty())
            run.known.insert_or_assign(*b.cloud_id, b.user_id);
    }
    for (const auto& row : run.changed)
        run.known.insert_or_assign(row.id, row.user_id);
    // A separate pass, because a row may name a folder that comes later in the same listing; all
    // rows must be known before any is judged.
    for (auto& row : run.changed)
        make_row_adoptable(row, run.known);
    log::info(SYNC_LOG_TARGET, "Sync download: " + std::to_string(run.changed.size()) +
                                   " changed cloud boards (since=" +
                                   (run.since ? "Some(\"" + *run.since + "\")" : std::string("None")) +
                                   "), " + std::to_string(run.cloud_ids.size()) + " total cloud ids, " +
                                   std::to_string(run.working.boards.size()) + " local boards");
    return {};
}

// Each changed row: an update of the board it matches, a new board, or (the local board has
// unpushed work and the cloud is ahead) a conflict as well.
void plan_pull(PullRun& run) {
    const std::set<std::string> quarantined(run.state.quarantinedBoardIds.begin(),
                                            run.state.quarantinedBoardIds.end());
    const auto plan_dir = run.area.boards_dir();
    for (const auto& row : run.changed) {
        const std::size_t at = run.plan_matcher->match(row);
        // The matcher was built over `base`, so its index is valid for `working` only while
        // nothing has been added to or removed from either list.
        const model::Board* match = at == BoardMatcher::npos ? nullptr : &run.working.boards[at];
        if (!match) {
            model::Board b = board_record_from_cloud(row);
            b.sort_key = row.sort_key;
            run.news.push_back({std::move(b), row});
            continue;
        }
        // A quarantined board is left out: its file was set aside, so there is no local version to
        // make a conflict copy from.
        if (!quarantined.contains(match->id) && match->sync_version < row.sync_version && !match->synced) {
            log::warn(SYNC_LOG_TARGET, "Conflict detected for board " + match->id +
                                           ": local=" + std::to_string(match->sync_version) +
                                           ", remote=" + std::to_string(row.sync_version));
            run.conflicts.push_back({match->id, row});
        }
        // A set-aside file is replaced whatever the cloud's version: a version the list entry's 0
        // does not fall below would otherwise leave the entry pointing at no file for ever.
        const bool replace_set_aside = quarantined.contains(match->id) && plan_dir &&
                                       !storage::board_file_is_readable(*plan_dir, match->id);
        if (row.sync_version > match->sync_version || replace_set_aside)
            run.updates.push_back({match->id, row});
    }
    // Dropped here because the next phases add boards to `working`, after which its positions
    // would no longer fit.
    run.plan_matcher.reset();
    log::info(SYNC_LOG_TARGET, "Sync download plan: " + std::to_string(run.updates.size()) + " updates, " +
                                   std::to_string(run.news.size()) + " new boards, " +
                                   std::to_string(run.conflicts.size()) + " conflicts");
}

// A local file that keeps failing to parse is held back once, then set aside.
void settle_unparseable(PullRun& run, const std::string& id, const std::string& text) {
    // The count comes from the state as loaded at the start, so it speaks of earlier pulls. None
    // or zero means this is the first failure: the board is only noted and reported, since a file
    // can be unreadable for a moment. On a later pull with a count above zero the file is moved
    // away.
    auto it = run.state.boardMetadataUnparseableCounts.find(id);
    if (it == run.state.boardMetadataUnparseableCounts.end() || it->second == 0) {
        run.first_unparseable.push_back(id);
        sync::push_sync_item_error(run.result, id, "board", "Failed to read the board file: " + text);
    } else if (!run.boards_dir) {
        sync::push_sync_item_error(run.result, id, "board",
                                   "Failed to set aside an unreadable board file: " + run.boards_dir.error());
    } else if (auto moved = set_aside_board_file(*run.boards_dir, id); !moved) {
        sync::push_sync_item_error(run.result, id, "board",
                                   "Failed to set aside an unreadable board file: " + moved.error());
    } else {
        run.set_aside.emplace_back(id, *moved);
    }
}

// The conflict copy of one board, made before any download and listed in boards.json at once;
// a copy that cannot be made holds the board back (or, unparseable twice, sets its file aside).
void keep_conflict_copy(PullRun& run, const PlanEntry& conflict) {
    // Named references, not a structured binding: the lambda below captures them.
    const std::string& id = conflict.local_id;
    const CloudBoard& row = conflict.row;
    std::optional<model::BoardData> cloud_doc;
    std::optional<std::string> error;
    if (!run.boards_dir) {
        error = run.boards_dir.error();
    } else {
        auto fetched = fetch_board_data(*run.config, run.token, cloud_key(row));
        // Content that could not be found is not an error here: the cloud document stays empty,
        // and preserve_local_edits then keeps the edits without comparing. A failed fetch is an
        // error and holds the board back.
        if (fetched && *fetched)
            cloud_doc = convert_cloud_elements(**fetched);
        else if (!fetched)
            error = "Could not fetch the cloud copy: " + sync::redact_error_text(fetched.error().to_string());
    }
    // Set only when the board file itself could not be read. It separates trouble with the file,
    // which may lead to setting it aside, from trouble with the network, the list or the copy.
    std::optional<ReadFailure> read_failure;
    if (!error) {
        storage::update_board_list(run.area, [&](const storage::BoardListEdit& edit) {
            if (auto ok = area_still_current(run.area); !ok) {
                error = ok.error();
                return;
            }
            // Read under the same lock as the file. An edit made after the lock is released
            // changes the generation, so the download sees that the copy is out of date and makes
            // another.
            const std::uint64_t generation = storage::edit_generation(id);
            auto kept = preserve_local_edits(edit, *run.boards_dir, id, cloud_doc ? &*cloud_doc : nullptr,
                                             std::nullopt);
            if (!kept) {
                error = kept.error().read.text;
                if (kept.error().what == PreserveError::Read)
                    read_failure = kept.error().read;
                return;
            }
            if (!kept->local)
                error = "Board not found: " + id;
            run.copied_at[id] = generation;
            if (kept->conflict) {
                kept->conflict->remoteVersion = row.sync_version;
                kept->conflict->remoteModifiedAt = row.updated_at;
                run.result.conflicts.push_back(std::move(*kept->conflict));
            }
        });
    }
    if (!error)
        return;
    // Whatever is not a read failure counts as transient and so can never cause the user's file to
    // be set aside.
    const auto kind = read_failure ? read_failure->kind : BoardMetadataFailureKind::Transient;
    const bool first_time = !run.state.boardMetadataUnparseableCounts.contains(id) ||
                            run.state.boardMetadataUnparseableCounts.at(id) == 0;
    if (kind == BoardMetadataFailureKind::TooLarge) {
        log::error(SYNC_LOG_TARGET,
                   "Board " + id +
                       " holds unpushed work in a file larger than this app will open, "
                       "and the cloud is ahead of it. The cloud copy is NOT being written over it, and "
                       "no error is recorded: no retry changes a file's size, so pinning the watermark "
                       "on it would stop every other board downloading (#3285)");
        // Held back so that the update is dropped from the plan; apply_metadata later reports it
        // by name.
        run.hold_back.insert(id);
        run.oversized.push_back(id);
    } else if (kind == BoardMetadataFailureKind::Unparseable && first_time) {
        log::warn(SYNC_LOG_TARGET,
                  "Board file for " + id +
                      " did not parse and no conflict copy could be made; "
                      "holding the board back and reading it again next pull before setting it aside "
                      "(#3285): " +
                      *error);
        run.hold_back.insert(id);
        run.first_unparseable.push_back(id);
        sync::push_sync_item_error(run.result, id, "board", "Failed to create a conflict copy: " + *error);
    } else if (kind == BoardMetadataFailureKind::Unparseable) {
        // On success the board is not held back: its update stays in the plan, finds no file in
        // the way and writes the cloud's version. The directory is known to be valid, since a
        // parse failure can only come from a file that was opened in it.
        auto moved = set_aside_board_file(*run.boards_dir, id);
        if (!moved) {
            log::error(SYNC_LOG_TARGET,
                       "Could not set aside the unreadable board file for " + id + ": " + moved.error());
            run.hold_back.insert(id);
            sync::push_sync_item_error(run.result, id, "board",
                                       "Failed to set aside an unreadable board file: " + moved.error());
        } else {
            log::error(SYNC_LOG_TARGET, "Board file for " + id +
                                            " has been unparseable on 2 pulls running and no "
                                            "conflict copy could be made of it; it was set aside as " +
                                            moved->string() +
                                            " and the cloud copy is being downloaded in its place (#3285)");
            run.set_aside.emplace_back(id, *moved);
        }
    } else {
        log::error(SYNC_LOG_TARGET, "Could not preserve a conflict copy of board " + id + ": " + *error +
                                        ". The cloud copy is NOT being written over it this cycle");
        run.hold_back.insert(id);
        // Recorded for record_retries, which decides whether this board still holds the watermark
        // or has failed often enough to be queued instead.
        run.failures.emplace_back(id, *error);
    }
}

// Handles the conflicts one after another, so every copy is listed before the first download
// starts. Also sets the directory for the later phases, even when there is no conflict. Boards
// held back on the way are then taken out of the updates.
void keep_conflict_copies(PullRun& run) {
    run.boards_dir = run.area.boards_dir();
    for (const auto& conflict : run.conflicts)
        keep_conflict_copy(run, conflict);
    std::erase_if(run.updates, [&](const PlanEntry& e) { return run.hold_back.contains(e.local_id); });
}

// Sorts a failed update into the lists that the reporting phases read. The board is held back in
// every case, so the metadata phase does not apply the cloud's row to a board whose content did
// not arrive.
void settle_failure(PullRun& run, const std::string& id, FailKind kind, const std::string& text) {
    // These failures concern a board with local work or an unreadable file, so its entry is marked
    // unsynced and the next plan takes it for a board with unpushed edits. A transient failure
    // says nothing about that and leaves the flag alone.
    if (kind != FailKind::Transient)
        if (auto* b = storage::find_board(run.working.boards, id))
            b->synced = false;
    run.hold_back.insert(id);
    switch (kind) {
    case FailKind::LocalEditLanded:
        run.failures.emplace_back(id, "A local edit landed while the cloud copy was downloading");
        break;
    case FailKind::CopyWriteFailed:
    case FailKind::WriteFailed:
    case FailKind::Transient:
        run.failures.emplace_back(id, text);
        break;
    case FailKind::TooLarge:
        run.oversized.push_back(id);
        break;
    case FailKind::Unparseable:
        settle_unparseable(run, id, text);
        break;
    }
}

void download_updates(PullRun& run, Shared& shared) {
    // Lined up with the futures by index. The threads read it by reference, so it must not change
    // until all of them have been collected.
    std::vector<UpdateInput> inputs;
    for (const auto& u : run.updates) {
        std::optional<std::uint64_t> at;
        if (auto it = run.copied_at.find(u.local_id); it != run.copied_at.end())
            at = it->second;
        inputs.push_back({u.local_id, u.row, at});
    }
    auto futures = run_batch<UpdateOutcome>(
        inputs.size(), 5, [&](std::size_t i) { return update_board_from_cloud(shared, inputs[i]); });
    for (std::size_t i = 0; i < futures.size(); ++i) {
        const auto& in = inputs[i];
        UpdateOutcome o;
        try {
            // get() rethrows what the worker threw. The exception is caught per board, so the loop
            // goes on and waits for the remaining workers, which still use `inputs` and `shared`.
            o = futures[i].get();
        } catch (...) {
            sync::push_sync_item_error(run.result, "batch", "task",
                                       "Download task panicked: " + exception_text(std::current_exception()));
            continue;
        }
        if (o.failed) {
            settle_failure(run, in.local_id, *o.failed, o.text);
            continue;
        }
        if (o.conflict) {
            o.conflict->remoteVersion = in.row.sync_version;
            o.conflict->remoteModifiedAt = in.row.updated_at;
            run.result.conflicts.push_back(std::move(*o.conflict));
        }
        // The entry follows only after the file was written. Raising its version without the new
        // content would keep the next plan from offering the update again.
        if (auto* b = storage::find_board(run.working.boards, in.local_id)) {
            b->name = in.row.name;
            b->sync_version = in.row.sync_version;
            b->synced = true;
            b->cloud_id = in.row.id;
            // The row's parent was already checked by make_row_adoptable when the listing came in.
            b->parent_id = in.row.parent_id;
            if (in.row.user_id)
                b->user_id = in.row.user_id;
            // A row without the flag leaves the local value as it is. True is stored, and false is
            // stored as absent.
            if (in.row.is_template)
                b->is_template = *in.row.is_template ? std::optional<bool>(true) : std::nullopt;
            b->updated_at = now_rfc3339();
        }
        ++run.result.itemsSynced;
    }
}

// Sorts the new boards first, because they are appended to the list in this order, no matter which
// download ends first. Then it downloads them and lists those whose file was written.
void download_new_boards(PullRun& run, Shared& shared) {
    const std::optional<std::string> viewer =
        run.area.user_id && !run.area.user_id->empty() ? run.area.user_id : std::nullopt;
    // A board without an owner counts as visible to everybody. With nobody signed in, only such
    // boards are visible.
    auto visible = [&](const model::Board& b) {
        return !b.user_id || b.user_id->empty() || (viewer && *b.user_id == *viewer);
    };
    // Visible boards come first, then those with a sort key, then by key, then by id. Keys "b",
    // none and "a" give "a", "b", none. The id at the end makes the order the same on every pull,
    // whatever order the cloud sent the rows in.
    std::stable_sort(run.news.begin(), run.news.end(), [&](const NewEntry& x, const NewEntry& y) {
        const bool vx = visible(x.board), vy = visible(y.board);
        if (vx != vy)
            return vx;
        const bool kx = x.board.sort_key && !x.board.sort_key->empty();
        const bool ky = y.board.sort_key && !y.board.sort_key->empty();
        if (kx != ky)
            return kx;
        if (kx && *x.board.sort_key != *y.board.sort_key)
            return *x.board.sort_key < *y.board.sort_key;
        const std::string& ix =
            x.board.cloud_id && !x.board.cloud_id->empty() ? *x.board.cloud_id : x.board.id;
        const std::string& iy =
            y.board.cloud_id && !y.board.cloud_id->empty() ? *y.board.cloud_id : y.board.id;
        return ix < iy;
    });
    // The threads index `run.news` directly, so it must stay sorted as it is and unchanged until
    // the last future has been read.
    auto futures = run_batch<NewBoardOutcome>(run.news.size(), 5, [&](std::size_t i) {
        return download_new_board(shared, run.news[i].board, run.news[i].row);
    });
    for (std::size_t i = 0; i < futures.size(); ++i) {
        NewBoardOutcome o;
        try {
            o = futures[i].get();
        } catch (...) {
            sync::push_sync_item_error(run.result, "batch", "task",
                                       "Download task panicked: " + exception_text(std::current_exception()));
            continue;
        }
        const auto& b = run.news[i].board;
        // Not listed, and reported as an error: the watermark then stays and the next pull gets
        // the row again as a new board.
        if (!o.written) {
            log::error(SYNC_LOG_TARGET, "Failed to write new board data for " + b.id + ": " + o.text);
            sync::push_sync_item_error(run.result, b.id, "board", "Failed to write board data: " + o.text);
            continue;
        }
        run.working.boards.push_back(b);
        ++run.result.itemsSynced;
    }
}

// Downloads: every update, then every new board, five at a time.
void download_boards(PullRun& run) {
    // Lives on this stack frame while the threads refer to it. That holds because both calls below
    // collect all their futures before they return.
    Shared shared{run.area, *run.config, run.token, run.events, run.known};
    shared.total = run.updates.size() + run.news.size();
    if (shared.total > 0)
        sync::emit_sync_progress(run.events, "download", 0, shared.total, std::nullopt);
    download_updates(run, shared);
    download_new_boards(run, shared);
}

// The cloud's sort keys, then names and folders changed in the cloud without a content change;
// files set aside and files too large to open are reported.
void apply_metadata(PullRun& run) {
    run.adoption_done =
        apply_cloud_sort_keys(run.working, run.changed, run.adoption_pending, run.area.user_id, run.result);

    run.meta = apply_list_metadata(run.area, run.working, run.changed, run.hold_back,
                                   run.state.boardMetadataUnparseableCounts);
    run.result.itemsSynced += run.meta.boards_changed;

    // Unreadable files set aside: the list entry's version 0 makes the cloud copy due again.
    for (const auto* list : {&run.meta.set_aside, &run.set_aside})
        for (const auto& [id, path] : *list) {
            const std::string name = name_of(run, id);
            // With version 0, a cloud row at version 7, say, is ahead again, and the next plan
            // makes an update of it.
            if (auto* b = storage::find_board(run.working.boards, id))
                b->sync_version = 0;
            log::error(SYNC_LOG_TARGET, "Board file for '" + name + "' (" + id +
                                            ") could not be read; it was set aside as " + path.string() +
                                            " and the cloud copy will be downloaded in its place (#3285)");
            // The report carries the file name alone; the full path goes to the log only.
            run.result.quarantinedBoardFiles.push_back({id, name, path.filename().string()});
            run.set_aside_ids.push_back(id);
        }
    run.too_large = run.meta.too_large;
    run.too_large.insert(run.too_large.end(), run.oversized.begin(), run.oversized.end());
    for (const auto& id : run.too_large) {
        const std::string name = name_of(run, id);
        log::error(SYNC_LOG_TARGET,
                   "Board '" + name + "' (" + id +
                       ") has a board file larger than this app will open, "
                       "so it cannot be opened or synced. The file was left untouched (#3285)");
        run.result.oversizedBoardFiles.push_back({id, name});
    }
}

// Retry bookkeeping: a board that keeps failing stops holding the watermark after three
// pulls, a file that did not parse twice running has been set aside, and both are queued
// for a refresh until a full listing offers their rows again.
void record_retries(PullRun& run) {
    ListMetadataOutcome& meta = run.meta;
    const std::size_t metadata_failures = meta.failed.size();
    // The metadata failures go in front, so that an index below `metadata_failures` tells them
    // apart further down and picks the right message.
    run.failures.insert(run.failures.begin(), meta.failed.begin(), meta.failed.end());
    sync::RetryBookkeepingInput retry;
    retry.failed_metadata =
        sync::failed_metadata_ids(run.failures, meta.first_unparseable, run.first_unparseable);
    retry.first_time_unparseable = sync::join_ids(meta.first_unparseable, run.first_unparseable);
    retry.set_aside = run.set_aside_ids;
    retry.too_large = run.too_large;
    retry.applied = std::move(meta.applied);
    retry.file_missing = std::move(meta.absent);
    retry.unchanged = std::move(meta.unchanged);
    if (!run.boards_dir) {
        log::warn(SYNC_LOG_TARGET,
                  "Could not check whether quarantined board files are back: " + run.boards_dir.error());
    } else {
        // Boards that wait for a refresh and boards that were quarantined are both owed one. Those
        // whose file can be read and that were not held back in this pull are reported as readable
        // again.
        std::vector<std::string> owed;
        for (const auto& [id, _] : run.state.pendingBoardMetadataRefresh)
            owed.push_back(id);
        owed.insert(owed.end(), run.state.quarantinedBoardIds.begin(), run.state.quarantinedBoardIds.end());
        for (const auto& id : owed)
            if (!run.hold_back.contains(id) && storage::board_file_is_readable(*run.boards_dir, id))
                retry.readable_again.push_back(id);
    }
    // Asked only for ids the bookkeeping holds (none in most pulls): indexed at the first question.
    std::vector<std::string_view> local_ids;
    // The index holds views into the ids in `working`, so the boards must not change while this
    // function is in use. They are sorted because binary_search needs it. With no local boards the
    // index stays empty and each answer is false.
    auto is_local = [&](std::string_view id) {
        if (local_ids.empty() && !run.working.boards.empty()) {
            local_ids.reserve(run.working.boards.size());
            for (const auto& b : run.working.boards)
                local_ids.push_back(b.id);
            std::sort(local_ids.begin(), local_ids.end());
        }
        return std::binary_search(local_ids.begin(), local_ids.end(), id);
    };
    sync::RetryBookkeepingReport report;
    // The third argument says whether this was a full listing, which includes a watermark set
    // aside at the start. If the state cannot be recorded, the report stays empty: no board counts
    // as stalled, and each failure below becomes an error that keeps the watermark.
    if (auto r = sync::record_board_metadata_retry_state(run.state_path, retry, !run.since, is_local); !r)
        log::error(SYNC_LOG_TARGET, "Failed to record board metadata retry state (#3285): " + r.error());
    else
        report = std::move(*r);
    if (!retry.readable_again.empty()) {
        std::string ids;
        for (const auto& id : retry.readable_again)
            ids += (ids.empty() ? "" : ", ") + id;
        log::info(
            SYNC_LOG_TARGET,
            std::to_string(retry.readable_again.size()) +
                " board file(s) are readable again; their refresh is no longer pending (#3285): " + ids);
    }
    const std::set<std::string> stalled(report.stalled.begin(), report.stalled.end());
    // A board can be stalled and given up in the same pull; it is listed once. A linear search
    // will do for a list this short-lived.
    auto add_stalled = [&](const std::string& id, const std::string& name) {
        for (const auto& e : run.result.boardsWithStalledUpdates)
            if (e.boardId == id)
                return;
        run.result.boardsWithStalledUpdates.push_back({id, name});
    };
    for (std::size_t i = 0; i < run.failures.size(); ++i) {
        const auto& [id, text] = run.failures[i];
        const std::string name = name_of(run, id);
        const std::string redacted = sync::redact_error_text(text);
        // No error is added for a stalled board. One board that keeps failing would otherwise keep
        // the watermark from moving for all the others.
        if (stalled.contains(id)) {
            log::error(SYNC_LOG_TARGET,
                       "Board '" + name + "' (" + id + ") has failed to take its cloud metadata " +
                           std::to_string(sync::METADATA_FAILURES_TO_STALL) + " times running: " + redacted +
                           ". It no longer holds the pull watermark; its refresh is queued "
                           "and a later pull takes the full board list to retry it (#3285)");
            add_stalled(id, name);
        } else if (i < metadata_failures) {
            log::error(SYNC_LOG_TARGET,
                       "Failed to apply cloud metadata to board file " + id + ": " + redacted);
            sync::push_sync_item_error(run.result, id, "board",
                                       "Failed to apply cloud board metadata: " + redacted);
        } else {
            sync::push_sync_item_error(run.result, id, "board", redacted);
        }
    }
    for (const auto& id : report.given_up) {
        const std::string name = name_of(run, id);
        log::error(SYNC_LOG_TARGET,
                   "Giving up on refreshing board '" + name + "' (" + id + ") after " +
                       std::to_string(sync::FULL_LISTINGS_TO_GIVE_UP) +
                       " full board-list pulls (#3285). It is still reported as not up to date; "
                       "nothing retries it until the cloud changes that row again");
        add_stalled(id, name);
    }
}

// Boards the cloud no longer lists (detached ones back, orphans, revoked ones, auto-delete), the
// last commit of the list, the adoption's note and the watermark.
Result<void> finish_pull(PullRun& run) {
    prune_cloud_metadata_baselines(run.working);
    if (auto ok = area_still_current(run.area); !ok)
        return fail(ok.error());
    if (auto s = settle_unlisted_boards(run.area, run.base, run.working, run.cloud_ids, run.ids_complete,
                                        run.state, run.result);
        !s)
        return fail(s.error());

    // Asked a second time because dealing with the unlisted boards lies between the first check
    // and this commit.
    if (auto ok = area_still_current(run.area); !ok)
        return fail(ok.error());
    // The last commit: working is not needed after it.
    if (auto c = commit_merged_board_list(run.area, run.base, std::move(run.working)); !c)
        return fail(c.error());
    // Only after the commit, since the adopted order must be on disk before it is noted as done. A
    // failure here costs no more than a repeated adoption, so it is logged and the pull goes on.
    if (run.adoption_done)
        if (auto m = sync_state::mark_board_order_adopted(run.state_path); !m)
            log::warn(SYNC_LOG_TARGET,
                      "Failed to record the board-order adoption; it will run again: " + m.error());

    // Views into the rows of `changed`, which must stay in place until the watermark has been
    // worked out.
    std::vector<std::string_view> stamps;
    stamps.reserve(run.changed.size());
    for (const auto& r : run.changed)
        stamps.push_back(r.updated_at);
    if (!run.result.errors.empty())
        log::warn(SYNC_LOG_TARGET,
                  "Sync download had " + std::to_string(run.result.errors.size()) +
                      " error(s); leaving pull watermark unchanged so the next pull retries");
    // The last argument tells that errors occurred, in which case the watermark is to stay so that
    // the failed rows are offered again.
    if (auto w = sync_state::advance_pull_watermark(run.state_path, sync_state::latest_updated_at(stamps),
                                                    !run.result.errors.empty());
        !w)
        return fail(w.error());
    // The base is the parse of the bytes as read until a commit replaces it; only then is it handed
    // back (no third copy of the list is made for it).
    if (run.as_read && base_replacements_on_this_thread() == run.base_replacements_at_start) {
        run.as_read->text = std::move(run.read_text);
        run.as_read->list = std::move(run.base);
    }
    return {};
}

} // namespace

Result<SyncResult> run_cloud_pull(EventSink& events, const TokenSource& token_source) {
    // The area is resolved once: a sign-in or sign-out while the pull runs stops it before its
    // next write instead of sending this account's boards into another area.
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    return run_cloud_pull(events, token_source, *area);
}

// The three phases with a result end the pull on failure. The others record their failures per
// board in the run and let the rest go on, so a successful return can still carry errors.
Result<SyncResult> run_cloud_pull(EventSink& events, const TokenSource& token_source,
                                  const storage::DataArea& area, storage::BoardListAsRead* as_read,
                                  const CloudConfig* given_config) {
    PullRun run{events, area, as_read, given_config};
    if (auto r = start_pull(run, token_source); !r)
        return fail(r.error());
    if (auto r = list_boards(run); !r)
        return fail(r.error());
    plan_pull(run);
    keep_conflict_copies(run);
    download_boards(run);
    apply_metadata(run);
    record_retries(run);
    if (auto r = finish_pull(run); !r)
        return fail(r.error());
    // The result is a member of `run`, so without the move it would be copied.
    return std::move(run.result);
}

// Lets one whole sync run at a time. If another is running it returns at once, before the
// connectivity tracker, so being busy does not count as a failed connection. The guard is held to
// the end of the function.
Result<SyncResult> sync_from_cloud_guarded(EventSink& events, const TokenSource& token) {
    auto guard = sync::try_begin_whole_sync();
    if (!guard)
        return fail(sync::SYNC_BUSY_MESSAGE);
    // Turns a standard exception into an ordinary failure, so that it too reaches the tracker and
    // the log below.
    Result<SyncResult> outcome = [&]() -> Result<SyncResult> {
        try {
            return run_cloud_pull(events, token);
        } catch (const std::exception& e) {
            return fail(std::string("Cloud pull failed: ") + e.what());
        }
    }();
    auto& tracker = offline_queue::CONNECTIVITY_TRACKER;
    if (!outcome.ok()) {
        if (tracker.record_failure())
            log::warn(SYNC_LOG_TARGET, "Connectivity threshold reached, entering offline mode");
    } else {
        tracker.record_success();
    }
    sync::log_sync_outcome("cloud pull", outcome);
    return outcome;
}

} // namespace tobrel::cloud::pull
