/*
 * Turns an offline queue into JSON text and back, and loads or saves that text as one whole file.
 * A load runs from the capped file read through the strict parser, whose record tables and text
 * codecs fill the structs; a save runs the same tables the other way and ends in an atomic write.
 * Neither takes the lock, so code that changes the file must hold one guard from before its load
 * until after its save. The mutex's poison flag outlives the holder that set it and turns away
 * later ones.
 */
#include "cloud/offline_queue/offline_queue.h"

#include "core/atomic_write.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "storage/read_capped.h"
#include "json/json.h"

#include <array>

namespace tobrel::cloud::offline_queue {
namespace fs = std::filesystem;
namespace {

// Position is meaning: the index is cast to and from OperationType, so "update_element" at index 4
// must stay level with UpdateElement. A new enumerator needs its text at the same place and a
// larger array size, or writing it would index past the end.
constexpr std::array<std::string_view, 8> TYPE_TEXTS{"create_board",   "update_board",   "delete_board",
                                                     "create_element", "update_element", "delete_element",
                                                     "upload_image",   "delete_image"};
// Tied by index to OperationStatus in the same way: "failed" at 3 is Failed.
constexpr std::array<std::string_view, 5> STATUS_TEXTS{"pending", "processing", "completed", "failed",
                                                       "conflicted"};

// For the texts a and b this gives "one of `a`, `b`", the tail of the error for an unknown text.
template <std::size_t N> std::string one_of(const std::array<std::string_view, N>& texts) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            out += ", ";
        out += '`';
        out += texts[i];
        out += '`';
    }
    return out;
}

// An enumeration stored as one of its exact texts (case-sensitive).
template <typename E, const auto& TEXTS> struct TextsCodec {
    static constexpr std::string_view expecting = "variant identifier";
    template <typename Src> static bool read(Src& in, E& out) {
        // Looking at the kind of value first lets a number or null be reported as a wrong type
        // instead of an unknown text.
        if (in.peek() != json::Next::String)
            return in.invalid_type(expecting);
        std::string_view text;
        if (!in.read_string_view(text))
            return false;
        for (std::size_t i = 0; i < TEXTS.size(); ++i)
            if (TEXTS[i] == text) {
                out = static_cast<E>(i);
                return true;
            }
        return in.fail(json::unknown_variant(text, one_of(TEXTS)));
    }
    // Indexes without a range check, so the value must be a declared enumerator.
    static void write(json::Writer& w, E v) { w.string(TEXTS[static_cast<std::size_t>(v)]); }
};
using TypeCodec = TextsCodec<OperationType, TYPE_TEXTS>;
using StatusCodec = TextsCodec<OperationStatus, STATUS_TEXTS>;

} // namespace

// The file holds objects only: the array form the record tables also read is refused ("invalid
// type: sequence, expected struct OfflineOperation"), so the array form column is unused.
// clang-format off
constexpr auto json_record(json::Of<OfflineOperation>) {
    using namespace json::describe;
    using O = OfflineOperation;
    // The keys are the file format. Renaming a required one makes existing files fail as missing
    // it; renaming one with a default is quieter, since the old key is skipped as unknown and the
    // operation comes back with retryCount 0 or status pending.
    return record<O>("struct OfflineOperation",
        //    key                               member              rule                                 array form
        field("id",                             &O::id,             required,                            needs_value),
        field_as<TypeCodec>("operationType",    &O::operationType,  required,                            needs_value),
        field("boardId",                        &O::boardId,        required,                            needs_value),
        field("elementId",                      &O::elementId,      optional_written_null,               needs_value),
        field("data",                           &O::data,           required,                            needs_value),
        field("createdAt",                      &O::createdAt,      required,                            needs_value),
        field("retryCount",                     &O::retryCount,     required_or(std::int32_t{0}),        needs_value),
        field_as<StatusCodec>("status",         &O::status,         required_or(OperationStatus::Pending), needs_value),
        field("lastError",                      &O::lastError,      optional,                            needs_value),
        field("nextRetryAt",                    &O::nextRetryAt,    optional,                            needs_value)).without_array_form();
}

// A file without a version reads as "1.0.0". The version is not compared with anything here, so
// another text loads and is saved again as it was.
constexpr auto json_record(json::Of<OfflineQueue>) {
    using namespace json::describe;
    using Q = OfflineQueue;
    return record<Q>("struct OfflineQueue",
        //    key             member            rule                                   array form
        field("version",      &Q::version,      required_or(std::string_view("1.0.0")), needs_value),
        field("operations",   &Q::operations,   required,                              needs_value),
        field("lastModified", &Q::lastModified, required,                              needs_value)).without_array_form();
}
// clang-format on

void write_offline_operation(json::Writer& w, const OfflineOperation& op) {
    // Has to stay below the record table: a function with a deduced return type can be used only
    // after its definition.
    json::write(w, op);
}

namespace {

constexpr std::string_view POISONED_TEXT = "a holder of the lock ended abnormally while holding it";

} // namespace

std::optional<OperationType> operation_type_from_text(std::string_view text) {
    for (std::size_t i = 0; i < TYPE_TEXTS.size(); ++i)
        if (TYPE_TEXTS[i] == text)
            return static_cast<OperationType>(i);
    return std::nullopt;
}
// The view points into the constant table, so it stays valid for the whole run.
std::string_view operation_status_text(OperationStatus status) {
    return STATUS_TEXTS[static_cast<std::size_t>(status)];
}
// An unknown text gives nullopt and not a fallback such as Pending, so the caller decides what it
// means.
std::optional<OperationStatus> operation_status_from_text(std::string_view text) {
    for (std::size_t i = 0; i < STATUS_TEXTS.size(); ++i)
        if (STATUS_TEXTS[i] == text)
            return static_cast<OperationStatus>(i);
    return std::nullopt;
}

OfflineQueue new_offline_queue() {
    OfflineQueue q;
    q.lastModified = now_rfc3339();
    return q;
}

Result<OfflineQueue> parse_offline_queue(std::string_view text) {
    return json::from_text<OfflineQueue>(text);
}

Result<std::string> serialize_offline_queue(const OfflineQueue& q) {
    return json::to_pretty_text(q);
}

std::string offline_queue_serialize_error(std::string_view writer_error) {
    return "Failed to serialize offline queue: " + std::string(writer_error);
}

fs::path offline_queue_path(const storage::DataArea& area) {
    return area.root / "offline_queue.json";
}

// Every branch of the switch returns, so the text is dereferenced only after a successful read.
// The UTF-8 check runs only once parsing has failed: a stray 0xFF byte between two keys stops the
// parser first, yet is reported as a read failure and not as a parse error.
Result<OfflineQueue> load_offline_queue(const fs::path& file) {
    auto text = storage::read_file_capped(file, "offline queue");
    if (!text) {
        switch (text.error().kind) {
        case storage::ReadFileError::Kind::NotFound:
            return new_offline_queue();
        case storage::ReadFileError::Kind::TooLarge:
            return fail("Failed to read offline queue: " + text.error().message);
        case storage::ReadFileError::Kind::Io:
            return fail(text.error().message); // already worded so
        }
    }
    auto q = parse_offline_queue(*text);
    if (q)
        return q; // the reader checks the UTF-8 of every string, and all else must be ASCII to parse
    // Text that is not UTF-8 is a read failure, whatever the reader stumbled on first.
    if (!utf8::is_valid(*text))
        return fail("Failed to read offline queue: stream did not contain valid UTF-8");
    return fail("Failed to parse offline queue: " + q.error());
}

// The whole text is built before the file is touched, so a queue that cannot be serialised leaves
// the stored one as it was.
Result<void> save_offline_queue(const fs::path& file, const OfflineQueue& queue) {
    auto text = serialize_offline_queue(queue);
    if (!text)
        return fail(offline_queue_serialize_error(text.error()));
    if (auto w = atomic_write(file, *text); !w)
        return fail(w.error());
    return {};
}

// A guard that was moved from has no owner and does nothing, so the mutex is unlocked once.
// Comparing exception counts, instead of asking whether any exception is in flight, spares a guard
// taken inside a destructor during unwinding: it starts at 1 and ends at 1, while an exception
// through it gives 2. Returning a failed Result does not poison.
PoisoningMutex::Guard::~Guard() {
    if (!owner_)
        return;
    // Unwinding through a holder means its change may be half made; nobody may build on it.
    if (std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true);
    // Unlocking comes after the flag is set, so the next thread to get the mutex already sees it.
    owner_->mutex_.unlock();
}

// Waits for the mutex, which is not recursive: a thread that already holds a guard must not call
// this again. The flag is read only after the wait, because the holder waited for may be the one
// that poisons it.
Result<PoisoningMutex::Guard> PoisoningMutex::lock() {
    mutex_.lock();
    if (poisoned_.load()) {
        // No guard exists yet on this path, so the mutex is released by hand.
        mutex_.unlock();
        return fail(std::string(POISONED_TEXT));
    }
    // The guard notes this thread's exception count here, so it must also be destroyed on this
    // thread, as the mutex itself requires.
    return Guard(this);
}

std::string queue_lock_poisoned_error(std::string_view lock_error) {
    return "Queue lock poisoned: " + std::string(lock_error);
}

} // namespace tobrel::cloud::offline_queue
