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

using json::Next;
using json::TextReader;

constexpr std::array<std::string_view, 8> TYPE_TEXTS{"create_board",   "update_board",   "delete_board",
                                                     "create_element", "update_element", "delete_element",
                                                     "upload_image",   "delete_image"};
constexpr std::array<std::string_view, 5> STATUS_TEXTS{"pending", "processing", "completed", "failed",
                                                       "conflicted"};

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

template <typename E, std::size_t N>
bool read_variant(TextReader& in, const std::array<std::string_view, N>& texts, E& out) {
    if (in.peek() != Next::String)
        return in.invalid_type("variant identifier");
    std::string_view text;
    if (!in.read_string_view(text))
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) {
            out = static_cast<E>(i);
            return true;
        }
    return in.fail(json::unknown_variant(text, one_of(texts)));
}

bool read_i32(TextReader& in, std::int32_t& out) {
    if (in.peek() != Next::Number)
        return in.invalid_type(json::EXPECT_I32);
    json::Number n;
    if (!in.read_number(n))
        return false;
    if (n.type == json::Number::Type::Float)
        return in.fail(json::invalid_type(json::found_float(n.f), json::EXPECT_I32));
    if (n.type == json::Number::Type::UInt)
        return in.fail(json::invalid_value(json::found_integer(n.u), json::EXPECT_I32));
    if (n.i < INT32_MIN || n.i > INT32_MAX)
        return in.fail(json::invalid_value(json::found_integer(n.i), json::EXPECT_I32));
    out = static_cast<std::int32_t>(n.i);
    return true;
}

bool read_operation(TextReader& in, OfflineOperation& op) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct OfflineOperation");
    in.begin_object();
    static constexpr std::array<std::string_view, 10> KEYS{
        "id",        "operationType", "boardId", "elementId", "data",
        "createdAt", "retryCount",    "status",  "lastError", "nextRetryAt"};
    json::KnownFields<10> seen{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!seen.find(in, key, i) || !in.member_colon())
            return false;
        bool ok = true;
        switch (i) {
        case 0:
            ok = json::read_text(in, op.id);
            break;
        case 1:
            ok = read_variant(in, TYPE_TEXTS, op.operationType);
            break;
        case 2:
            ok = json::read_text(in, op.boardId);
            break;
        case 3:
            ok = json::read_optional_text(in, op.elementId);
            break;
        case 4:
            ok = in.read_value(op.data);
            break;
        case 5:
            ok = json::read_text(in, op.createdAt);
            break;
        case 6:
            ok = read_i32(in, op.retryCount);
            break;
        case 7:
            ok = read_variant(in, STATUS_TEXTS, op.status);
            break;
        case 8:
            ok = json::read_optional_text(in, op.lastError);
            break;
        case 9:
            ok = json::read_optional_text(in, op.nextRetryAt);
            break;
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    for (std::size_t i : {0, 1, 2, 4, 5})
        if (!seen.seen[i])
            return in.fail(json::missing_field(KEYS[i]));
    return true;
}

bool read_operations(TextReader& in, std::vector<OfflineOperation>& out) {
    if (in.peek() != Next::Array)
        return in.invalid_type(json::EXPECT_SEQUENCE);
    in.begin_array();
    json::Seq s;
    int r;
    out.clear();
    while ((r = in.next_element(s)) == 1) {
        out.emplace_back();
        if (!read_operation(in, out.back()))
            return false;
    }
    return r == 0;
}

bool read_queue(TextReader& in, OfflineQueue& q) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct OfflineQueue");
    in.begin_object();
    static constexpr std::array<std::string_view, 3> KEYS{"version", "operations", "lastModified"};
    json::KnownFields<3> seen{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!seen.find(in, key, i) || !in.member_colon())
            return false;
        bool ok = true;
        switch (i) {
        case 0:
            ok = json::read_text(in, q.version);
            break;
        case 1:
            ok = read_operations(in, q.operations);
            break;
        case 2:
            ok = json::read_text(in, q.lastModified);
            break;
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    for (std::size_t i : {1, 2})
        if (!seen.seen[i])
            return in.fail(json::missing_field(KEYS[i]));
    return true;
}

} // namespace

void write_offline_operation(json::Writer& w, const OfflineOperation& op) {
    w.begin_object();
    w.key("id");
    w.string(op.id);
    w.key("operationType");
    w.string(operation_type_text(op.operationType));
    w.key("boardId");
    w.string(op.boardId);
    w.key("elementId");
    if (op.elementId)
        w.string(*op.elementId);
    else
        w.null();
    w.key("data");
    w.value(op.data);
    w.key("createdAt");
    w.string(op.createdAt);
    w.key("retryCount");
    w.integer(static_cast<std::int64_t>(op.retryCount));
    w.key("status");
    w.string(operation_status_text(op.status));
    if (op.lastError) {
        w.key("lastError");
        w.string(*op.lastError);
    }
    if (op.nextRetryAt) {
        w.key("nextRetryAt");
        w.string(*op.nextRetryAt);
    }
    w.end_object();
}

namespace {

constexpr std::string_view POISONED_TEXT = "a holder of the lock ended abnormally while holding it";

} // namespace

std::string_view operation_type_text(OperationType type) {
    return TYPE_TEXTS[static_cast<std::size_t>(type)];
}
std::optional<OperationType> operation_type_from_text(std::string_view text) {
    for (std::size_t i = 0; i < TYPE_TEXTS.size(); ++i)
        if (TYPE_TEXTS[i] == text)
            return static_cast<OperationType>(i);
    return std::nullopt;
}
std::string_view operation_status_text(OperationStatus status) {
    return STATUS_TEXTS[static_cast<std::size_t>(status)];
}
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
    TextReader in(text);
    OfflineQueue q;
    if (!read_queue(in, q) || !in.finish())
        return fail(in.take_error());
    return q;
}

Result<std::string> serialize_offline_queue(const OfflineQueue& q) {
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("version");
    w.string(q.version);
    w.key("operations");
    w.begin_array();
    for (const auto& op : q.operations)
        write_offline_operation(w, op);
    w.end_array();
    w.key("lastModified");
    w.string(q.lastModified);
    w.end_object();
    if (!w.ok())
        return fail(w.error());
    return out;
}

std::string offline_queue_serialize_error(std::string_view writer_error) {
    return "Failed to serialize offline queue: " + std::string(writer_error);
}

fs::path offline_queue_path(const storage::DataArea& area) {
    return area.root / "offline_queue.json";
}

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

Result<void> save_offline_queue(const fs::path& file, const OfflineQueue& queue) {
    auto text = serialize_offline_queue(queue);
    if (!text)
        return fail(offline_queue_serialize_error(text.error()));
    if (auto w = atomic_write(file, *text); !w)
        return fail(w.error());
    return {};
}

PoisoningMutex::Guard::~Guard() {
    if (!owner_)
        return;
    // Unwinding through a holder means its change may be half made; nobody may build on it.
    if (std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true);
    owner_->mutex_.unlock();
}

Result<PoisoningMutex::Guard> PoisoningMutex::lock() {
    mutex_.lock();
    if (poisoned_.load()) {
        mutex_.unlock();
        return fail(std::string(POISONED_TEXT));
    }
    return Guard(this);
}

std::string queue_lock_poisoned_error(std::string_view lock_error) {
    return "Queue lock poisoned: " + std::string(lock_error);
}

} // namespace tobrel::cloud::offline_queue
