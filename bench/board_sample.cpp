/*
 * Generates sample boards and single elements from a seeded pseudo-random generator, so that in
 * one build the same seed gives the same data. One Rng is passed by reference from the two public
 * functions through make to common and words, and each draw advances its state. Adding, removing
 * or reordering a draw therefore changes the values that follow it, and benchmark figures before
 * and after such a change refer to different data.
 */
#include "board_sample.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tobrel::bench {
namespace {

class Rng {
public:
    // A xorshift state of 0 would yield 0 forever; the + 7 keeps seed 0 away from it.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 7) {}
    std::uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    // Gives 0 to n - 1. n must not be 0, as it is the divisor.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    bool coin() { return (next() & 1) != 0; }
    // A canvas coordinate as the front end leaves it after a drag: a few binary decimals.
    double coord(double lo, double hi) {
        // The draw picks one of 2^20 steps across the span, and the result is rounded to a
        // multiple of 1/64, which a double holds exactly. Rounding can reach hi: for 80 to 900 the
        // last step is about 899.9992, which becomes 900.
        const double span = hi - lo;
        return std::round((lo + span * static_cast<double>(below(1u << 20)) / double(1u << 20)) * 64.0) /
               64.0;
    }
    std::string uuid() {
        // The text takes 36 characters and a terminator. The fixed 4 marks a version 4 UUID, and
        // 0x8000 with 14 random bits gives 8000 to bfff, the variant digit 8, 9, a or b.
        char buf[40];
        const std::uint64_t a = next(), b = next();
        std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32),
                      unsigned(a >> 16 & 0xffff), unsigned(a & 0xfff), unsigned(0x8000 | (b >> 48 & 0x3fff)),
                      static_cast<unsigned long long>(b & 0xffffffffffffull));
        return buf;
    }

private:
    std::uint64_t s_;
};

const char* const WORDS[] = {"light",  "study",    "warm",   "palette",   "texture",  "spring", "colour",
                             "sketch", "layout",   "figure", "mood",      "contrast", "forest", "street",
                             "night",  "portrait", "fabric", "reference", "shadow",   "detail"};

// Capitalises the first letter by ASCII arithmetic, which relies on the entries of WORDS being
// lower case. n = 0 gives an empty string.
std::string words(Rng& r, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += WORDS[r.below(std::size(WORDS))];
    }
    if (!s.empty())
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// A template because the element kinds are separate types with the same field names. Fields behind
// a draw keep their default when the draw misses, so boards hold a mix of set and unset values.
template <typename K> void common(K& k, Rng& r, std::size_t i) {
    k.id = r.uuid();
    k.x = r.coord(-4000, 4000);
    k.y = r.coord(-3000, 3000);
    k.width = r.coord(80, 900);
    k.height = r.coord(60, 700);
    k.rotation = r.below(10) == 0 ? static_cast<double>(r.below(360)) : 0.0;
    k.z_index = static_cast<std::int32_t>(i);
    if (r.below(4) == 0)
        k.locked = r.coin();
    // One element in five gets 0.25, 0.5, 0.75 or 1.
    if (r.below(5) == 0)
        k.opacity = 0.25 * static_cast<double>(1 + r.below(4));
    if (r.below(6) == 0)
        k.mirrored_x = r.coin();
    k.sync_version = 1 + static_cast<std::int32_t>(r.below(40));
    k.synced = r.coin();
}

model::Element make(std::size_t i, Rng& r) {
    // 36 % images, 24 % notes, then the rest.
    const std::uint64_t pick = r.below(100);
    if (pick < 36) {
        model::ImageElement e;
        common(e, r, i);
        const std::string name = r.uuid();
        e.src = "images/" + name + ".webp";
        e.thumbnail_src = "images/" + name + "_thumb.webp";
        e.original_width = static_cast<double>(800 + r.below(5000));
        e.original_height = static_cast<double>(600 + r.below(4000));
        if (r.below(3) == 0)
            e.title = words(r, 2);
        if (r.below(8) == 0)
            e.crop = model::CropRect{0.125, 0.0625, 0.75, 0.875};
        return e;
    }
    if (pick < 60) {
        model::NoteElement e;
        common(e, r, i);
        e.title = words(r, 2);
        e.content =
            "**" + words(r, 3) + "**\n\n" + words(r, 14) + ".\n- " + words(r, 4) + "\n- " + words(r, 3);
        e.color = "#fff59d";
        if (r.coin())
            e.color_slot_index = static_cast<std::int64_t>(r.below(8));
        return e;
    }
    if (pick < 70) {
        model::TodoElement e;
        common(e, r, i);
        const std::size_t items = 1 + r.below(4);
        for (std::size_t k = 0; k < items; ++k)
            e.items.push_back(model::TodoItem{r.uuid(), words(r, 4), r.coin(),
                                              k ? std::optional<std::int64_t>(1) : std::nullopt});
        e.title = words(r, 2);
        e.color = "#c5e1a5";
        return e;
    }
    if (pick < 78) {
        model::SwatchElement e;
        common(e, r, i);
        // Exactly '#', six digits and the terminator; the bound 0x1000000 keeps the number within
        // six digits.
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%06x", unsigned(r.below(0x1000000)));
        e.color = buf;
        if (r.coin())
            e.title = words(r, 1);
        return e;
    }
    if (pick < 83) {
        model::ColumnElement e;
        common(e, r, i);
        e.title = words(r, 2);
        // n is drawn once, in the loop's initialiser, giving 0 to 4 children. The ids are fresh
        // ones, not those of other elements on the board.
        for (std::size_t k = 0, n = r.below(5); k < n; ++k)
            e.children.push_back(r.uuid());
        e.padding = 16;
        e.title_font_size = 18;
        return e;
    }
    if (pick < 90) {
        model::LinkElement e;
        common(e, r, i);
        if (r.coin()) {
            e.link_type = "board";
            e.target_board_id = r.uuid();
        } else {
            e.link_type = "url";
            e.url = "https://example.org/articles/" + std::to_string(r.below(100000)) + "?ref=board";
        }
        e.label = words(r, 3);
        return e;
    }
    // The start is attached to a fresh id; the end is attached or free with equal chance.
    model::ConnectorElement e;
    common(e, r, i);
    e.start_endpoint = model::ConnectorEndpoint{model::AttachedEndpoint{r.uuid(), "right-center"}};
    if (r.coin())
        e.end_endpoint = model::ConnectorEndpoint{model::AttachedEndpoint{r.uuid(), "left-center"}};
    else
        e.end_endpoint =
            model::ConnectorEndpoint{model::FreeEndpoint{r.coord(-4000, 4000), r.coord(-3000, 3000)}};
    e.line_color = "#455a64";
    e.line_thickness = 2;
    e.dash_style = "solid";
    e.arrow_direction = "end";
    e.line_type = "straight";
    if (r.coin())
        e.label = words(r, 2);
    return e;
}

} // namespace

// One generator with a fixed seed serves the elements in order, so a smaller board's elements are
// the first ones of a larger board.
model::BoardData realistic_board(std::size_t elements, const std::string& board_id) {
    model::BoardData d;
    d.board.id = board_id;
    d.board.name = "Spring collection references";
    d.board.created_at = "2026-03-01T10:00:00+00:00";
    d.board.updated_at = "2026-03-02T11:30:00.125+00:00";
    d.board.sync_version = 3;
    Rng r(42);
    d.elements.reserve(elements);
    for (std::size_t i = 0; i < elements; ++i)
        d.elements.push_back(make(i, r));
    d.viewport = model::ViewportState{1.25, -340.5, 120};
    return d;
}

// The seed decides the kind and the contents, including the id; i sets just the z_index. Callers
// that need distinct elements must pass distinct seeds.
model::Element realistic_element(std::size_t i, std::uint64_t seed) {
    Rng r(seed);
    return make(i, r);
}

} // namespace tobrel::bench
