/*
 * Creates, fills, folds and serializes the record that tells what a sync did. A record from
 * new_sync_result can collect failures through push_sync_item_error and take in partial records
 * through merge_sync_result; serialize_sync_result then turns it into text. The helpers in the
 * unnamed namespace write straight into the caller's json::Writer, so the order of calls is the
 * order of keys in the reply. A field added to SyncResult needs a line both in the merge and in
 * the serializer, or it is lost there without an error.
 */
#include "cloud/sync/sync_result.h"

#include "core/time_text.h"
#include "json/writer.h"

#include <iterator>

namespace tobrel::cloud::sync {

SyncResult new_sync_result() {
    SyncResult r;
    r.syncedAt = now_rfc3339();
    return r;
}

namespace {

// Moves the elements instead of copying their strings, keeping their order. The two vectors must
// be distinct, because inserting a vector's own range into itself is undefined.
template <typename T> void append(std::vector<T>& into, std::vector<T>&& other) {
    into.insert(into.end(), std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
}

// An absent value writes neither key nor null, while a present but empty string is still written
// as "".
void opt_text(json::Writer& w, const char* key, const std::optional<std::string>& v) {
    if (!v)
        return;
    w.key(key);
    w.string(*v);
}

void text(json::Writer& w, const char* key, const std::string& v) {
    w.key(key);
    w.string(v);
}

void write_ref(json::Writer& w, const BoardRef& b) {
    w.begin_object();
    text(w, "boardId", b.boardId);
    text(w, "boardName", b.boardName);
    text(w, "cloudId", b.cloudId);
    opt_text(w, "quarantinedFile", b.quarantinedFile);
    w.end_object();
}

void write_label(json::Writer& w, const BoardLabel& b) {
    w.begin_object();
    text(w, "boardId", b.boardId);
    text(w, "boardName", b.boardName);
    w.end_object();
}

// The reason is a constant here because the record has no field for it.
void write_quarantined(json::Writer& w, const QuarantinedBoardFile& q) {
    w.begin_object();
    text(w, "boardId", q.boardId);
    text(w, "boardName", q.boardName);
    text(w, "reason", "unparseable");
    text(w, "quarantinedFile", q.quarantinedFile);
    w.end_object();
}

// These spellings are part of the reply, so renaming an enumerator must not change them. The
// return after the switch covers a value outside the enumerators.
const char* cause_text(RejectedImageCause c) {
    switch (c) {
    case RejectedImageCause::Oversize:
        return "oversize";
    case RejectedImageCause::FileTooLarge:
        return "fileTooLarge";
    case RejectedImageCause::UnsupportedType:
        return "unsupportedType";
    case RejectedImageCause::Unreadable:
        return "unreadable";
    case RejectedImageCause::CloudRefused:
        return "cloudRefused";
    }
    return "unreadable";
}

void write_rejected(json::Writer& w, const RejectedImage& r) {
    w.begin_object();
    text(w, "boardId", r.boardId);
    text(w, "boardName", r.boardName);
    text(w, "fileName", r.fileName);
    text(w, "reason", r.reason);
    text(w, "cause", cause_text(r.cause));
    w.key("blocksSync");
    w.boolean(r.blocksSync);
    w.end_object();
}

void write_conflict(json::Writer& w, const SyncConflict& c) {
    w.begin_object();
    text(w, "boardId", c.boardId);
    text(w, "type", c.type);
    opt_text(w, "boardName", c.boardName);
    w.key("localVersion");
    // Braces allow only a lossless conversion, so widening the 32-bit version keeps its value and
    // sign.
    w.integer(std::int64_t{c.localVersion});
    w.key("remoteVersion");
    w.integer(std::int64_t{c.remoteVersion});
    opt_text(w, "localModifiedAt", c.localModifiedAt);
    opt_text(w, "remoteModifiedAt", c.remoteModifiedAt);
    opt_text(w, "detectedAt", c.detectedAt);
    text(w, "resolution", c.resolution);
    opt_text(w, "conflictCopyId", c.conflictCopyId);
    w.end_object();
}

void write_error(json::Writer& w, const SyncItemError& e) {
    w.begin_object();
    text(w, "itemId", e.itemId);
    text(w, "itemType", e.itemType);
    text(w, "message", e.message);
    opt_text(w, "code", e.code);
    text(w, "severity", e.severity == SyncErrorSeverity::Fatal ? "fatal" : "item");
    w.end_object();
}

// Leaves out the key of an empty list unless `always` is set: empty revokedBoards writes nothing,
// empty errors writes "errors":[]. `one` must write exactly one JSON value per item, as the array
// is built from its calls alone.
template <typename T, typename F>
void list(json::Writer& w, const char* key, const std::vector<T>& items, F&& one, bool always = false) {
    if (items.empty() && !always)
        return;
    w.key(key);
    w.begin_array();
    for (const auto& i : items)
        one(w, i);
    w.end_array();
}

void count(json::Writer& w, const char* key, std::uint64_t n) {
    w.key(key);
    w.integer(n);
}

} // namespace

// Takes `other` by value so that its lists can be moved from; a caller that still needs its record
// passes a copy, others hand it over with std::move.
void merge_sync_result(SyncResult& into, SyncResult other) {
    into.itemsSynced += other.itemsSynced;
    append(into.conflicts, std::move(other.conflicts));
    append(into.errors, std::move(other.errors));
    append(into.orphanedBoards, std::move(other.orphanedBoards));
    append(into.autoDeletedBoards, std::move(other.autoDeletedBoards));
    into.autoDeleteOrphanedBoardsEnabled |= other.autoDeleteOrphanedBoardsEnabled;
    into.orphanCheckSkipped |= other.orphanCheckSkipped;
    append(into.revokedBoards, std::move(other.revokedBoards));
    append(into.quarantinedBoardFiles, std::move(other.quarantinedBoardFiles));
    append(into.boardsWithStalledUpdates, std::move(other.boardsWithStalledUpdates));
    append(into.oversizedBoardFiles, std::move(other.oversizedBoardFiles));
    append(into.rejectedImages, std::move(other.rejectedImages));
    into.boardsDeleted += other.boardsDeleted;
    into.boardsAutoDeleted += other.boardsAutoDeleted;
    into.deferred += other.deferred;
    // Only a failure is carried over. Plain assignment would let a later good part, whose success
    // is true, wipe out an earlier failure. The errors list is not scanned, so a fatal error
    // counts through the flag that push_sync_item_error cleared.
    if (!other.success)
        into.success = false;
}

void push_sync_item_error(SyncResult& result, std::string item_id, std::string item_type, std::string message,
                          bool fatal) {
    result.errors.push_back(SyncItemError{std::move(item_id), std::move(item_type), std::move(message),
                                          std::nullopt,
                                          fatal ? SyncErrorSeverity::Fatal : SyncErrorSeverity::Item});
    // An item error leaves the flag alone, so a record can have success true and a non-empty
    // errors list.
    if (fatal)
        result.success = false;
}

std::string serialize_sync_result(const SyncResult& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("success");
    w.boolean(r.success);
    text(w, "syncedAt", r.syncedAt);
    count(w, "itemsSynced", r.itemsSynced);
    // The trailing true keeps the key for an empty list; the lists further down rely on the
    // default and disappear when empty.
    list(w, "conflicts", r.conflicts, write_conflict, true);
    list(w, "errors", r.errors, write_error, true);
    list(w, "orphanedBoards", r.orphanedBoards, write_ref);
    count(w, "boardsDeleted", r.boardsDeleted);
    count(w, "boardsAutoDeleted", r.boardsAutoDeleted);
    list(w, "autoDeletedBoards", r.autoDeletedBoards, write_ref);
    w.key("autoDeleteOrphanedBoardsEnabled");
    w.boolean(r.autoDeleteOrphanedBoardsEnabled);
    w.key("orphanCheckSkipped");
    w.boolean(r.orphanCheckSkipped);
    list(w, "revokedBoards", r.revokedBoards, write_ref);
    list(w, "quarantinedBoardFiles", r.quarantinedBoardFiles, write_quarantined);
    list(w, "boardsWithStalledUpdates", r.boardsWithStalledUpdates, write_label);
    list(w, "oversizedBoardFiles", r.oversizedBoardFiles, write_label);
    list(w, "rejectedImages", r.rejectedImages, write_rejected);
    count(w, "deferred", r.deferred);
    w.end_object();
    return out;
}

} // namespace tobrel::cloud::sync
