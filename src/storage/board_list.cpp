/*
 * Reads, parses, sorts and writes boards.json, the list of boards with its migration history and
 * cloud baselines. Text becomes a BoardList through the record tables, either strictly or setting
 * bad entries aside, and goes back to text through a view of pointers, so nothing is copied just
 * to be written. BoardListEdit ties the two directions together: it takes the list lock when
 * constructed, and a change should be read and written through the same edit so that no other
 * writer comes between. Successful reads and writes of the file call record_board_list_seen, while
 * a missing file must pass check_board_list_may_begin before it may count as an empty list.
 */
#include "storage/board_list.h"

#include "board_order/board_order.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "storage/locks.h"
#include "storage/read_capped.h"
#include "json/json.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace tobrel::storage {
namespace fs = std::filesystem;

// The file holds objects only: the array form the record tables also read is refused.
// clang-format off
constexpr auto json_record(json::Of<MigrationRecord>) {
    using namespace json::describe;
    using M = MigrationRecord;
    return record<M>("struct MigrationRecord",
        //    key          member          rule      array form
        field("from",      &M::from,       required, needs_value),
        field("to",        &M::to,         required, needs_value),
        field("timestamp", &M::timestamp,  required, needs_value),
        field("success",   &M::success,    required, needs_value)).without_array_form();
}

constexpr auto json_record(json::Of<CloudMetadataBaseline>) {
    using namespace json::describe;
    using B = CloudMetadataBaseline;
    // Only the name must be present; a baseline without a parentId is valid and reads as no
    // parent.
    return record<B>("struct CloudMetadataBaseline",
        //    key         member          rule      array form
        field("name",     &B::name,       required, needs_value),
        field("parentId", &B::parent_id,  optional, needs_value)).without_array_form();
}
// clang-format on

namespace {

// The boards array is read here, not by the vector codec: leniently, an entry that is well-formed
// JSON but no board record is set aside, with its id when it has one, so one bad entry does not
// hide every other board.
struct BoardEntries {
    std::vector<model::Board> boards;
    std::vector<UnreadableBoardEntry> unreadable;
};

// Lenient decides at compile time what a refused entry does: the strict form ends the read with
// the reader's error, the lenient form records the entry and goes on.
template <bool Lenient> struct BoardEntriesCodec {
    static constexpr std::string_view expecting = json::EXPECT_SEQUENCE;
    static bool read(json::TextReader& in, BoardEntries& out) {
        if (in.peek() != json::Next::Array)
            return in.invalid_type(expecting);
        if (!in.begin_array())
            return false;
        json::Seq a;
        int e;
        while ((e = in.next_element(a)) == 1) {
            // The position is marked before the typed read, because a refused entry is read a
            // second time from its start as a plain value.
            const auto start = in.mark();
            out.boards.emplace_back();
            if (model::deserialize_board(in, out.boards.back()))
                continue;
            if (!Lenient)
                return false;
            // The entry was read in place at the back of the vector, so a refused one leaves a
            // half-filled board that must come off. With entries A, X, B and X refused, boards
            // ends as A, B and unreadable holds X.
            out.boards.pop_back();
            // The error is taken before the rewind and the second read, which use the same reader.
            UnreadableBoardEntry bad{std::nullopt, in.error()};
            in.rewind(start);
            json::Value entry;
            // This read also moves the reader past the bad entry. Text that is not well-formed
            // JSON fails here and ends even the lenient read, since the start of the next entry
            // cannot be told.
            if (!in.read_value(entry))
                return false;
            if (const json::Value* id = entry.find("id"); id && id->is_string())
                bad.id = id->as_string();
            out.unreadable.push_back(std::move(bad));
        }
        // next_element gives 1 while there is an element and 0 at the proper end of the array; any
        // other value is a fault.
        return e == 0;
    }
};

// The list as read, before its parts move into a BoardList; an object too.
template <bool Lenient> struct BoardListRead {
    std::string version;
    BoardEntries boards;
    std::optional<std::string> last_migration;
    std::optional<std::vector<MigrationRecord>> migration_history;
    std::map<std::string, CloudMetadataBaseline> cloud_metadata_baselines;
};

// clang-format off
template <bool Lenient> constexpr auto json_record(json::Of<BoardListRead<Lenient>>) {
    using namespace json::describe;
    using L = BoardListRead<Lenient>;
    // A missing version reads as UNVERSIONED_BOARD_LIST and missing baselines as an empty map, but
    // a missing boards array fails the parse, so a damaged file is not taken for an empty list.
    return record<L>("struct BoardList",
        //    key                                      member                         rule                                              array form
        field("version",                               &L::version,                   required_or(std::string_view(UNVERSIONED_BOARD_LIST)), needs_value),
        field_as<BoardEntriesCodec<Lenient>>("boards", &L::boards,                    required,                                         needs_value),
        field("lastMigration",                         &L::last_migration,            optional,                                         needs_value),
        field("migrationHistory",                      &L::migration_history,         optional,                                         needs_value),
        field("cloudMetadataBaselines",                &L::cloud_metadata_baselines,  or_empty,                                         needs_value)).without_array_form();
}
// clang-format on

template <bool Lenient> Result<BoardList> parse_list(std::string_view text) {
    auto read = json::from_text<BoardListRead<Lenient>>(text);
    if (!read)
        return fail(read.error());
    BoardList list;
    list.version = std::move(read->version);
    list.boards = std::move(read->boards.boards);
    list.last_migration = std::move(read->last_migration);
    list.migration_history = std::move(read->migration_history);
    list.cloud_metadata_baselines = std::move(read->cloud_metadata_baselines);
    // Stays empty after a strict parse, which fails at the first refused entry.
    list.unreadable_entries = std::move(read->boards.unreadable);
    return list;
}

// Besides the message, the errno goes out through err, so the caller can tell an absent file from
// one that cannot be read. The descriptor is closed before err is tested, so a failed read does
// not leak it.
Result<std::string> read_whole_file(const fs::path& path, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return fail(os_error_text(err));
    }
    std::string text;
    err = read_to_end(fd, text);
    ::close(fd);
    if (err != 0)
        return fail(os_error_text(err));
    return text;
}

} // namespace

Result<BoardList> parse_board_list(std::string_view text) {
    return parse_list<false>(text);
}

Result<BoardList> parse_board_list_lenient(std::string_view text) {
    return parse_list<true>(text);
}

// The view points into the list, so the list must outlive it and its boards and baselines must not
// be added or removed meanwhile. Baselines come from a std::map and so are in id order, which
// keeps the written text the same for the same content.
BoardListView view_of(const BoardList& list) {
    BoardListView v{&list.version, {}, &list.last_migration, &list.migration_history, {}};
    v.boards.reserve(list.boards.size());
    for (const auto& b : list.boards)
        v.boards.push_back(&b);
    v.baselines.reserve(list.cloud_metadata_baselines.size());
    for (const auto& [id, b] : list.cloud_metadata_baselines)
        v.baselines.emplace_back(&id, &b);
    return v;
}

Result<std::string> serialize_board_list(const BoardList& list) {
    return serialize_board_list(view_of(list));
}

// Written from a view whose parts live elsewhere (a list merged or sorted for writing is not
// copied), so the top level is written here, in the table's key order; its records come from
// their tables.
Result<std::string> serialize_board_list(const BoardListView& list) {
    std::string out;
    // Only a starting guess to save regrowth: ten boards reserve 256 + 2560 = 2816 bytes, and
    // longer text still fits by growing.
    out.reserve(256 + list.boards.size() * 256);
    json::Writer w(out, true);
    w.begin_object();
    w.key("version");
    w.string(*list.version);
    w.key("boards");
    w.begin_array();
    for (const auto* b : list.boards)
        json::write(w, *b);
    w.end_array();
    // The view holds a pointer to an optional, so one star reaches the optional and two its value.
    // An unset value writes no key at all, which reads back as unset.
    if (*list.last_migration) {
        w.key("lastMigration");
        w.string(**list.last_migration);
    }
    if (*list.migration_history) {
        w.key("migrationHistory");
        json::write(w, **list.migration_history);
    }
    if (!list.baselines.empty()) {
        w.key("cloudMetadataBaselines");
        w.begin_object();
        for (const auto& [id, b] : list.baselines) {
            w.key(*id);
            json::write(w, *b);
        }
        w.end_object();
    }
    w.end_object();
    // Writer errors are checked once, here, and the partial text is then dropped.
    if (!w.ok())
        return fail(w.error());
    return out;
}

// Sorts pointers first and moves boards only if the order differs; the answer tells whether it
// did. For A, B, C with viewer order C, A, B, the first pointer is not &boards[0], so the boards
// are rebuilt from indexes 2, 0, 1.
bool sort_in_viewer_order(std::vector<model::Board>& boards, const std::optional<std::string>& viewer) {
    if (boards.size() < 2)
        return false;
    std::vector<const model::Board*> order;
    order.reserve(boards.size());
    for (const auto& b : boards)
        order.push_back(&b);
    board_order::sort_in_viewer_order(order, viewer);
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != &boards[i];
    if (!moved)
        return false;
    std::vector<model::Board> sorted;
    sorted.reserve(boards.size());
    // The pointers are const, so the offset from data() is used to reach the movable board. The
    // vector must keep its storage until this loop ends.
    for (const auto* b : order)
        sorted.push_back(std::move(boards[static_cast<std::size_t>(b - boards.data())]));
    boards = std::move(sorted);
    return true;
}

namespace {

// Reads boards.json into `text` and parses it; `earlier`'s list is answered instead of a parse
// when the file holds exactly the bytes it was parsed from.
Result<BoardList> load_board_list_text(const DataArea& area, std::string& text,
                                       BoardListAsRead* earlier = nullptr) {
    text.clear();
    int err = 0;
    auto read = read_whole_file(area.boards_json(), err);
    if (!read) {
        // Absence answers an empty list and leaves text empty, which later tells save that there
        // were no bytes on disk.
        if (is_absent_errno(err)) {
            if (auto r = check_board_list_may_begin(area); !r)
                return fail(r.error());
            return BoardList{};
        }
        return fail("Failed to read boards.json: " + read.error());
    }
    // Recorded before the parse, so a file that exists but cannot be parsed counts as seen too.
    record_board_list_seen(area.root);
    text = std::move(*read);
    // An empty earlier text means no file was read then, so there is no parse to reuse. A match
    // moves the list out, and earlier must not be used for its list afterwards.
    if (earlier && !earlier->text.empty() && text == earlier->text)
        return std::move(earlier->list);
    auto list = parse_board_list(text);
    if (!list)
        return fail("Failed to parse boards.json: " + list.error());
    return list;
}

} // namespace

Result<BoardList> load_board_list(const DataArea& area) {
    std::string text;
    return load_board_list_text(area, text);
}

Result<BoardListAsRead> load_board_list_as_read(const DataArea& area) {
    BoardListAsRead out;
    auto list = load_board_list_text(area, out.text);
    if (!list)
        return fail(list.error());
    out.list = std::move(*list);
    return out;
}

Result<BoardList> load_board_list_reusing(const DataArea& area, BoardListAsRead&& earlier) {
    std::string text;
    return load_board_list_text(area, text, &earlier);
}

Result<BoardList> load_board_list() {
    auto area = resolve_data_area();
    if (!area)
        return fail(area.error());
    return load_board_list(*area);
}

// Unlike load_board_list, a missing file is a failure here even when a list may begin; the check
// only decides which message is given.
Result<BoardList> read_board_list_at(const fs::path& boards_json) {
    auto bytes = read_file_capped(boards_json, "boards.json");
    if (!bytes) {
        if (bytes.error().kind == ReadFileError::Kind::NotFound)
            if (auto r = check_board_list_may_begin(DataArea{boards_json.parent_path(), std::nullopt}); !r)
                return fail(r.error());
        return fail(bytes.error().message);
    }
    record_board_list_seen(boards_json.parent_path());
    auto list = parse_board_list(*bytes);
    if (!list)
        return fail("Failed to parse boards.json: " + list.error());
    return list;
}

// A missing file gives success with no value, provided a list may begin here; otherwise it is a
// failure, so callers do not mistake a lost list for a new one.
Result<std::optional<BoardList>> read_board_list_if_present(const fs::path& boards_json) {
    auto bytes = read_file_capped(boards_json, "boards.json");
    if (!bytes) {
        if (bytes.error().kind == ReadFileError::Kind::NotFound) {
            if (auto r = check_board_list_may_begin(DataArea{boards_json.parent_path(), std::nullopt}); !r)
                return fail(r.error());
            return std::optional<BoardList>{};
        }
        return fail(bytes.error().message);
    }
    record_board_list_seen(boards_json.parent_path());
    auto list = parse_board_list(*bytes);
    if (!list)
        return fail("Failed to parse boards.json: " + list.error());
    return std::optional<BoardList>{std::move(*list)};
}

BoardListEdit::BoardListEdit(const DataArea& area) : area_(area), lock_(detail::lock_board_list(area.root)) {}

Result<std::optional<BoardList>> BoardListEdit::read() const {
    return read_board_list_if_present(area_.boards_json());
}

Result<BoardList> BoardListEdit::load() const {
    return load_board_list(area_);
}

// The text handed back is what save takes as on_disk to skip a write that would change nothing.
Result<BoardList> BoardListEdit::load(std::string& text) const {
    return load_board_list_text(area_, text);
}

// Writes the boards in the order given, whereas save sorts them first. The prefix goes only before
// a failed write, not before a failed serialization.
Result<void> BoardListEdit::write(const BoardList& list, std::string_view write_prefix) const {
    auto text = serialize_board_list(list);
    if (!text)
        return fail("Failed to serialize boards list: " + text.error());
    if (auto w = atomic_write(area_.boards_json(), *text); !w)
        return fail(std::string(write_prefix) + w.error());
    record_board_list_seen(area_.root);
    return {};
}

Result<void> BoardListEdit::save(const BoardList& list) const {
    return save(view_of(list));
}

Result<void> BoardListEdit::save(BoardListView list) const {
    // With no bytes to compare against, this form writes even if the file already holds the same
    // text.
    return save(std::move(list), std::string_view{});
}

Result<void> BoardListEdit::save(BoardListView list, std::string_view on_disk) const {
    // Sorting reorders the pointers in this by-value view, so the caller's list keeps its order.
    // It comes before serializing because the comparison below needs the exact text that would be
    // written.
    board_order::sort_in_viewer_order(list.boards, area_.user_id);
    auto text = serialize_board_list(list);
    if (!text)
        return fail("Failed to serialize boards: " + text.error());
    // Never empty, so a missing file (no bytes) is always written.
    if (*text == on_disk)
        return {};
    if (auto w = atomic_write(area_.boards_json(), *text); !w)
        return fail(w.error());
    record_board_list_seen(area_.root);
    return {};
}

// Answers the first match, or null. The pointer is into the vector and is no longer valid once
// boards are added, removed or moved.
const model::Board* find_board(const std::vector<model::Board>& boards, std::string_view id) {
    for (const auto& b : boards)
        if (b.id == id)
            return &b;
    return nullptr;
}

model::Board* find_board(std::vector<model::Board>& boards, std::string_view id) {
    for (auto& b : boards)
        if (b.id == id)
            return &b;
    return nullptr;
}

void record_cloud_metadata_baseline(BoardList& list, const std::string& board_id, std::string name,
                                    std::optional<std::string> parent_id) {
    // Replaces an earlier baseline, so each board id has at most one.
    list.cloud_metadata_baselines.insert_or_assign(
        board_id, CloudMetadataBaseline{std::move(name), std::move(parent_id)});
}

void mark_board_synced_in_list(BoardList& list, const model::Board& src) {
    // Only the fields named below are taken from src; the entry's others, such as its sort key,
    // stay as the list has them. A board that is not in the list changes nothing and gets no
    // baseline.
    if (model::Board* found = find_board(list.boards, src.id)) {
        model::Board& entry = *found;
        entry.name = src.name;
        entry.parent_id = src.parent_id;
        entry.sync_version = src.sync_version;
        entry.cloud_id = src.cloud_id;
        entry.updated_at = src.updated_at;
        entry.synced = true;
        // The baseline gets the same name and parent as the entry, so the two agree right after a
        // sync.
        record_cloud_metadata_baseline(list, src.id, src.name, src.parent_id);
        return;
    }
}

} // namespace tobrel::storage
