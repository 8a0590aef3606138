// Reading window-state.json. Read straight from the text so that a key given twice is refused
// and every fault names its line and column.
#include "window_state/window_state.h"

#include "core/log.h"
#include "json/messages.h"
#include "json/text_reader.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace tobrel::window_state {
namespace {

using json::Next;
using json::TextReader;

// Checks the kind of value first, then the range, so each fault gets its own message; out is
// written only on success. For a u32, -1 fails the range check and 1.5 is refused as a float. Any
// number the reader holds as UInt is refused as out of range before the signed comparison.
template <typename Int> bool read_int(TextReader& r, Int& out, std::string_view expected) {
    if (r.peek() != Next::Number)
        return r.invalid_type(expected);
    json::Number n;
    if (!r.read_number(n))
        return false;
    if (n.type == json::Number::Type::Float)
        return r.fail(json::invalid_type(json::found_float(n.f), expected));
    if (n.type == json::Number::Type::UInt)
        return r.fail(json::invalid_value(json::found_integer(n.u), expected));
    if (n.i < std::numeric_limits<Int>::min() || n.i > std::numeric_limits<Int>::max())
        return r.fail(json::invalid_value(json::found_integer(n.i), expected));
    out = static_cast<Int>(n.i);
    return true;
}

// Accepts either [x, y, width, height] or an object with those keys in any order. A failure can
// leave out partly filled, so the caller must discard it.
bool read_rect(TextReader& r, Rect& out) {
    constexpr std::string_view EXPECT = "struct Rect";
    const Next next = r.peek();
    if (next == Next::Array) {
        if (!r.begin_array())
            return false;
        json::Seq s;
        // Steps to the next element and tells three cases apart: a negative result is passed on as
        // a failure, zero means the array ended early, and otherwise a value is ready to read. The
        // index is also the count of elements read so far, so [1, 2] fails at need(2) with length
        // 2.
        const auto need = [&](int index) {
            const int got = r.next_element(s);
            if (got < 0)
                return false;
            if (got == 0)
                return r.fail(json::invalid_length(index, "struct Rect with 4 elements"));
            return true;
        };
        // The && chain fixes the order of reading and stops at the first failure, so no later step
        // touches the reader after an error.
        return need(0) && read_int(r, out.x, "i32") && need(1) && read_int(r, out.y, "i32") && need(2) &&
               read_int(r, out.width, "u32") && need(3) && read_int(r, out.height, "u32") &&
               r.end_fixed_array();
    }
    if (next != Next::Object)
        return r.invalid_type(EXPECT);
    if (!r.begin_object())
        return false;
    bool seen[4] = {false, false, false, false};
    static constexpr std::string_view KEYS[4] = {"x", "y", "width", "height"};
    json::Seq s;
    for (;;) {
        std::string_view key;
        const int more = r.next_key(s, key);
        if (more < 0)
            return false;
        if (more == 0)
            break;
        // An unknown key keeps -1, and its value is skipped, so extra keys do not make the file
        // unreadable and may even repeat.
        int index = -1;
        for (int i = 0; i < 4; ++i)
            if (key == KEYS[i])
                index = i;
        // Checked before the value is read, so a second "x" is refused without overwriting the
        // first.
        if (index >= 0 && seen[index])
            return r.fail(json::duplicate_field(KEYS[index]));
        if (!r.member_colon())
            return false;
        bool ok = true;
        switch (index) {
        case 0:
            ok = read_int(r, out.x, "i32");
            break;
        case 1:
            ok = read_int(r, out.y, "i32");
            break;
        case 2:
            ok = read_int(r, out.width, "u32");
            break;
        case 3:
            ok = read_int(r, out.height, "u32");
            break;
        default:
            ok = r.skip_value();
        }
        if (!ok)
            return false;
        if (index >= 0)
            seen[index] = true;
    }
    // Runs after the whole object is read, as keys may come in any order. The first gap in KEYS
    // order is named, so {} reports x.
    for (int i = 0; i < 4; ++i)
        if (!seen[i])
            return r.fail(json::missing_field(KEYS[i]));
    return true;
}

bool read_bounds(TextReader& r, std::optional<Rect>& out) {
    if (r.peek() == Next::Null) {
        out.reset();
        return r.read_null();
    }
    // Read into a local first, so a rectangle that fails halfway never reaches out.
    Rect rect;
    if (!read_rect(r, rect))
        return false;
    out = rect;
    return true;
}

bool read_maximized(TextReader& r, bool& out) {
    if (r.peek() != Next::Bool)
        return r.invalid_type(json::EXPECT_BOOL);
    return r.read_bool(out);
}

// Takes the same two forms as read_rect: [bounds, maximized] by position, or an object whose
// unknown keys are skipped.
bool read_saved(TextReader& r, SavedWindow& out) {
    const Next next = r.peek();
    if (next == Next::Array) {
        if (!r.begin_array())
            return false;
        json::Seq s;
        const auto need = [&](int index) {
            const int got = r.next_element(s);
            if (got < 0)
                return false;
            if (got == 0)
                return r.fail(json::invalid_length(index, "struct SavedWindow with 2 elements"));
            return true;
        };
        return need(0) && read_bounds(r, out.bounds) && need(1) && read_maximized(r, out.maximized) &&
               r.end_fixed_array();
    }
    if (next != Next::Object)
        return r.invalid_type("struct SavedWindow");
    if (!r.begin_object())
        return false;
    bool seen_bounds = false, seen_maximized = false;
    json::Seq s;
    for (;;) {
        std::string_view key;
        const int more = r.next_key(s, key);
        if (more < 0)
            return false;
        if (more == 0)
            break;
        if (key == "bounds") {
            if (seen_bounds)
                return r.fail(json::duplicate_field("bounds"));
            if (!r.member_colon() || !read_bounds(r, out.bounds))
                return false;
            seen_bounds = true;
        } else if (key == "maximized") {
            if (seen_maximized)
                return r.fail(json::duplicate_field("maximized"));
            if (!r.member_colon() || !read_maximized(r, out.maximized))
                return false;
            seen_maximized = true;
        } else {
            if (!r.member_colon() || !r.skip_value())
                return false;
        }
    }
    // Only maximized is required. {"maximized": true} is accepted with no bounds, while {"bounds":
    // null} fails; seen_bounds serves only to catch a repeated key.
    if (!seen_maximized)
        return r.fail(json::missing_field("maximized"));
    return true;
}

} // namespace

Result<SavedWindow> parse_saved_window(std::string_view text) {
    TextReader r(text);
    SavedWindow out;
    // finish runs only once the value itself was read; whichever step fails, the message is taken
    // from the reader.
    if (!read_saved(r, out) || !r.finish())
        return fail(r.take_error());
    return out;
}

// Every failure becomes nullopt, which choose_window_placement treats as nothing saved, so
// start-up goes on. Only a parse failure is logged here; a missing file, as on a first start,
// stays quiet. Finding the path also creates the data directory.
std::optional<SavedWindow> load_saved_window(const std::optional<std::filesystem::path>& data_dir) {
    const auto path = window_state_path(data_dir);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buf;
    // An empty file inserts nothing and leaves buf empty, so the parser is handed empty text.
    buf << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    auto saved = parse_saved_window(buf.str());
    if (!saved) {
        log::warn("app_lib::window_state",
                  std::string(FILE_NAME) + " did not parse, opening maximized: " + saved.error());
        return std::nullopt;
    }
    return std::move(saved).value();
}

} // namespace tobrel::window_state
