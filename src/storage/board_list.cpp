#include "storage/board_list.h"

#include "board_order/board_order.h"
#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "storage/locks.h"
#include "storage/read_capped.h"
#include "json/json.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

using json::Next;
using json::TextReader;

using json::read_optional_text;
using json::read_text;

bool read_migration_record(TextReader& in, MigrationRecord& rec) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct MigrationRecord");
    in.begin_object();
    static constexpr std::array<std::string_view, 4> KEYS{"from", "to", "timestamp", "success"};
    json::KnownFields<4> f{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!f.find(in, key, i) || !in.member_colon())
            return false;
        bool ok;
        switch (i) {
        case 0:
            ok = read_text(in, rec.from);
            break;
        case 1:
            ok = read_text(in, rec.to);
            break;
        case 2:
            ok = read_text(in, rec.timestamp);
            break;
        case 3:
            ok = in.peek() == Next::Bool ? in.read_bool(rec.success) : in.invalid_type(json::EXPECT_BOOL);
            break;
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    for (std::size_t i = 0; i < KEYS.size(); ++i)
        if (!f.seen[i])
            return in.fail(json::missing_field(KEYS[i]));
    return true;
}

bool read_baseline(TextReader& in, CloudMetadataBaseline& b) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct CloudMetadataBaseline");
    in.begin_object();
    static constexpr std::array<std::string_view, 2> KEYS{"name", "parentId"};
    json::KnownFields<2> f{KEYS};
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!f.find(in, key, i) || !in.member_colon())
            return false;
        const bool ok = i == 0   ? read_text(in, b.name)
                        : i == 1 ? read_optional_text(in, b.parent_id)
                                 : in.skip_value();
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    if (!f.seen[0])
        return in.fail(json::missing_field("name"));
    return true;
}

bool read_list(TextReader& in, BoardList& list, bool lenient) {
    if (in.peek() != Next::Object)
        return in.invalid_type("struct BoardList");
    in.begin_object();
    static constexpr std::array<std::string_view, 5> KEYS{"version", "boards", "lastMigration",
                                                          "migrationHistory", "cloudMetadataBaselines"};
    json::KnownFields<5> f{KEYS};
    list.version = UNVERSIONED_BOARD_LIST;
    json::Seq s;
    std::string_view key;
    int r;
    while ((r = in.next_key(s, key)) == 1) {
        std::size_t i;
        if (!f.find(in, key, i) || !in.member_colon())
            return false;
        bool ok = true;
        switch (i) {
        case 0:
            ok = read_text(in, list.version);
            break;
        case 1: {
            if (in.peek() != Next::Array) {
                ok = in.invalid_type(json::EXPECT_SEQUENCE);
                break;
            }
            in.begin_array();
            json::Seq a;
            int e;
            while ((e = in.next_element(a)) == 1) {
                // An entry that is well-formed JSON but no board record is set aside, with its
                // id when it has one, so one bad entry does not hide every other board.
                const auto start = in.mark();
                list.boards.emplace_back();
                if (model::deserialize_board(in, list.boards.back()))
                    continue;
                if (!lenient)
                    return false;
                list.boards.pop_back();
                UnreadableBoardEntry bad{std::nullopt, in.error()};
                in.rewind(start);
                json::Value entry;
                if (!in.read_value(entry))
                    return false;
                if (const json::Value* id = entry.find("id"); id && id->is_string())
                    bad.id = id->as_string();
                list.unreadable_entries.push_back(std::move(bad));
            }
            ok = e == 0;
            break;
        }
        case 2:
            ok = read_optional_text(in, list.last_migration);
            break;
        case 3: {
            if (in.peek() == Next::Null) {
                list.migration_history.reset();
                ok = in.read_null();
                break;
            }
            if (in.peek() != Next::Array) {
                ok = in.invalid_type(json::EXPECT_SEQUENCE);
                break;
            }
            in.begin_array();
            list.migration_history.emplace();
            json::Seq a;
            int e;
            while ((e = in.next_element(a)) == 1) {
                list.migration_history->emplace_back();
                if (!read_migration_record(in, list.migration_history->back()))
                    return false;
            }
            ok = e == 0;
            break;
        }
        case 4: {
            if (in.peek() != Next::Object) {
                ok = in.invalid_type("a map");
                break;
            }
            in.begin_object();
            json::Seq m;
            std::string_view id;
            int e;
            while ((e = in.next_key(m, id)) == 1) {
                std::string board_id(id);
                if (!in.member_colon())
                    return false;
                CloudMetadataBaseline b;
                if (!read_baseline(in, b))
                    return false;
                list.cloud_metadata_baselines.insert_or_assign(std::move(board_id), std::move(b));
            }
            ok = e == 0;
            break;
        }
        default:
            ok = in.skip_value();
        }
        if (!ok)
            return false;
    }
    if (r < 0)
        return false;
    if (!f.seen[1])
        return in.fail(json::missing_field("boards"));
    return true;
}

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
    TextReader in(text);
    BoardList list;
    list.boards.clear();
    if (!read_list(in, list, false) || !in.finish())
        return fail(in.take_error());
    return list;
}

Result<BoardList> parse_board_list_lenient(std::string_view text) {
    TextReader in(text);
    BoardList list;
    list.boards.clear();
    if (!read_list(in, list, true) || !in.finish())
        return fail(in.take_error());
    return list;
}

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

Result<std::string> serialize_board_list(const BoardListView& list) {
    std::string out;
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
    if (*list.last_migration) {
        w.key("lastMigration");
        w.string(**list.last_migration);
    }
    if (*list.migration_history) {
        w.key("migrationHistory");
        w.begin_array();
        for (const auto& m : **list.migration_history) {
            w.begin_object();
            w.key("from");
            w.string(m.from);
            w.key("to");
            w.string(m.to);
            w.key("timestamp");
            w.string(m.timestamp);
            w.key("success");
            w.boolean(m.success);
            w.end_object();
        }
        w.end_array();
    }
    if (!list.baselines.empty()) {
        w.key("cloudMetadataBaselines");
        w.begin_object();
        for (const auto& [id, b] : list.baselines) {
            w.key(*id);
            w.begin_object();
            w.key("name");
            w.string(b->name);
            if (b->parent_id) {
                w.key("parentId");
                w.string(*b->parent_id);
            }
            w.end_object();
        }
        w.end_object();
    }
    w.end_object();
    if (!w.ok())
        return fail(w.error());
    return out;
}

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
        if (is_absent_errno(err))
            return BoardList{};
        return fail("Failed to read boards.json: " + read.error());
    }
    text = std::move(*read);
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

Result<BoardList> read_board_list_at(const fs::path& boards_json) {
    auto bytes = read_file_capped(boards_json, "boards.json");
    if (!bytes)
        return fail(bytes.error().message);
    auto list = parse_board_list(*bytes);
    if (!list)
        return fail("Failed to parse boards.json: " + list.error());
    return list;
}

Result<std::optional<BoardList>> read_board_list_if_present(const fs::path& boards_json) {
    auto bytes = read_file_capped(boards_json, "boards.json");
    if (!bytes) {
        if (bytes.error().kind == ReadFileError::Kind::NotFound)
            return std::optional<BoardList>{};
        return fail(bytes.error().message);
    }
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

Result<BoardList> BoardListEdit::load(std::string& text) const {
    return load_board_list_text(area_, text);
}

Result<void> BoardListEdit::write(const BoardList& list, std::string_view write_prefix) const {
    auto text = serialize_board_list(list);
    if (!text)
        return fail("Failed to serialize boards list: " + text.error());
    if (auto w = atomic_write(area_.boards_json(), *text); !w)
        return fail(std::string(write_prefix) + w.error());
    return {};
}

Result<void> BoardListEdit::save(const BoardList& list) const {
    return save(view_of(list));
}

Result<void> BoardListEdit::save(BoardListView list) const {
    return save(std::move(list), std::string_view{});
}

Result<void> BoardListEdit::save(BoardListView list, std::string_view on_disk) const {
    board_order::sort_in_viewer_order(list.boards, area_.user_id);
    auto text = serialize_board_list(list);
    if (!text)
        return fail("Failed to serialize boards: " + text.error());
    // Never empty, so a missing file (no bytes) is always written.
    if (*text == on_disk)
        return {};
    if (auto w = atomic_write(area_.boards_json(), *text); !w)
        return fail(w.error());
    return {};
}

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
    list.cloud_metadata_baselines.insert_or_assign(
        board_id, CloudMetadataBaseline{std::move(name), std::move(parent_id)});
}

void mark_board_synced_in_list(BoardList& list, const model::Board& src) {
    if (model::Board* found = find_board(list.boards, src.id)) {
        model::Board& entry = *found;
        entry.name = src.name;
        entry.parent_id = src.parent_id;
        entry.sync_version = src.sync_version;
        entry.cloud_id = src.cloud_id;
        entry.updated_at = src.updated_at;
        entry.synced = true;
        record_cloud_metadata_baseline(list, src.id, src.name, src.parent_id);
        return;
    }
}

} // namespace tobrel::storage
