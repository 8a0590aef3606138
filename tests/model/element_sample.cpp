/*
 * Builds elements of seven kinds from a seeded stream of numbers. generate_elements and
 * full_element each start a generator of their own and pass it to make, which fills the shared
 * fields through fill_common and then the fields of the kind. The generator state is all that
 * carries over from one element to the next. Each draw moves it on, so adding, removing or
 * reordering a draw changes the values that come after it.
 */
#include "element_sample.h"

#include <array>
#include <bit>
#include <cmath>
#include <string>

namespace tobrel::model::sample {
namespace {

// A small deterministic generator, so that corpora and benchmark inputs are the same every run.
class Rng {
public:
    // Without the added 1, seed 0 would give state 0, and xorshift cannot leave that state:
    // shifting and xoring zero gives zero again.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    // Gives 0 to n - 1. n must not be 0, as the remainder would then be undefined.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    bool coin() { return (next() & 1) != 0; }

    double real() {
        // Values 0 to 5 pick a form each; 6 and 7 both fall to the default, which is thus taken
        // about a quarter of the time.
        switch (below(8)) {
        case 0:
            // The cast to signed comes before the subtraction, as an unsigned 5 - 2000 would wrap
            // round. The range is -2000 to 1999.
            return static_cast<double>(static_cast<std::int64_t>(below(4000)) - 2000); // whole
        case 1:
            return static_cast<double>(below(100000)) / 100.0;
        case 2:
            return 1e-7 * static_cast<double>(below(1000) + 1); // exponent form, small
        case 3:
            return 1e17 * static_cast<double>(below(1000) + 1); // exponent form, large
        case 4:
            return -0.0;
        case 5:
            // Products such as 0.1 * 3 come out as 0.30000000000000004, so a writer that rounds
            // would be noticed.
            return 0.1 * static_cast<double>(below(10));
        default: {
            // Any finite double, to show the shortest form reads back bit for bit.
            for (;;) {
                double d = std::bit_cast<double>(next());
                // Infinities and NaN are drawn again, as JSON has no way to write them.
                if (std::isfinite(d))
                    return d;
            }
        }
        }
    }

    std::string text(std::string_view prefix) {
        static const std::array<std::string_view, 10> pieces = {
            "plain",           "quote\"d",    "back\\slash",
            "tab\there",       "line\nbreak", "ctl\x01\x1f",
            "sol/idus\x7f",    "caf\xc3\xa9", "\xe6\xbc\xa2\xe5\xad\x97",
            "\xf0\x9f\x8e\xa8"};
        std::string s(prefix);
        // Adds none to three pieces, each after a space, so the prefix alone is a possible result.
        std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) {
            s += ' ';
            s += pieces[below(pieces.size())];
        }
        return s;
    }

    std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(next())); }
    std::int64_t i64() { return static_cast<std::int64_t>(next()); }

private:
    std::uint64_t s_;
};

// A template because the kinds are separate structs that share these member names. The position n
// in the id keeps ids within one list distinct.
template <typename K> void fill_common(K& k, Rng& r, std::size_t n) {
    k.id = "el-" + std::to_string(n) + "-" + std::to_string(r.below(1u << 30));
    k.x = r.real();
    k.y = r.real();
    k.width = r.real();
    k.height = r.real();
    k.rotation = r.real();
    k.z_index = r.i32();
    k.locked = r.coin();
    k.opacity = r.real();
    k.mirrored_x = r.coin();
    k.mirrored_y = r.coin();
    k.sync_version = r.i32();
    k.synced = r.coin();
}

std::string roadmap_ref(Rng& r) {
    std::string s = "RM-";
    // Three to six digits, the lengths a note keeps on reading; a reference of another length
    // would be dropped and the round trip would fail.
    std::size_t digits = 3 + r.below(4);
    for (std::size_t i = 0; i < digits; ++i)
        s += static_cast<char>('0' + r.below(10));
    return s;
}

Element make(ElementType type, Rng& r, std::size_t n) {
    switch (type) {
    case ElementType::Image: {
        Element::Image e;
        fill_common(e, r, n);
        e.src = r.text("img") + ".webp";
        e.original_width = r.real();
        e.original_height = r.real();
        e.parent_column = r.text("col");
        e.thumbnail_src = r.text("thumb");
        e.crop = CropRect{r.real(), r.real(), r.real(), r.real()};
        e.title = r.text("title");
        e.is_placeholder = r.coin();
        e.pending_optimization = r.coin();
        e.original_src = r.text("orig");
        return e;
    }
    case ElementType::Note: {
        Element::Note e;
        fill_common(e, r, n);
        e.title = r.text("note");
        e.content = r.text("content") + r.text(" more");
        e.color = "#ffcc00";
        e.color_slot_index = r.i64();
        e.roadmap_ref = roadmap_ref(r);
        return e;
    }
    case ElementType::Todo: {
        Element::Todo e;
        fill_common(e, r, n);
        std::size_t items = r.below(5);
        // Indent runs from -1 to 5. It is read through a floating-point number, so values beyond
        // 2^53 might not come back the same, unlike the slot index, which may use the full 64
        // bits.
        for (std::size_t i = 0; i < items; ++i)
            e.items.push_back(TodoItem{"item-" + std::to_string(i), r.text("do"), r.coin(),
                                       static_cast<std::int64_t>(r.below(7)) - 1});
        e.color = "#abc";
        e.title = r.text("list");
        e.color_slot_index = static_cast<std::int64_t>(r.below(8));
        return e;
    }
    case ElementType::Swatch: {
        Element::Swatch e;
        fill_common(e, r, n);
        e.color = "#11223344";
        e.title = r.text("swatch");
        return e;
    }
    case ElementType::Column: {
        Element::Column e;
        fill_common(e, r, n);
        e.title = r.text("column");
        std::size_t kids = r.below(4);
        // The argument n + 1 keeps below() from being called with 0 for the first element.
        for (std::size_t i = 0; i < kids; ++i)
            e.children.push_back("el-" + std::to_string(r.below(n + 1)));
        if (!e.children.empty())
            e.children.push_back(e.children.front()); // repeats are kept
        e.padding = r.real();
        e.title_font_size = r.real();
        return e;
    }
    case ElementType::Link: {
        Element::Link e;
        fill_common(e, r, n);
        e.link_type = r.coin() ? "board" : "url";
        e.target_board_id = "board-" + std::to_string(r.below(1000));
        e.url = "https://example.org/" + std::to_string(r.below(1000)) + "?q=a&b=\"c\"";
        e.label = r.text("label");
        e.preview_image_src = r.text("preview");
        return e;
    }
    case ElementType::Connector: {
        Element::Connector e;
        fill_common(e, r, n);
        e.start_endpoint =
            ConnectorEndpoint{AttachedEndpoint{"el-" + std::to_string(r.below(n + 1)), "right"}};
        if (r.coin())
            e.end_endpoint = ConnectorEndpoint{FreeEndpoint{r.real(), r.real()}};
        else
            e.end_endpoint = ConnectorEndpoint{AttachedEndpoint{r.text("el"), "top"}};
        e.line_color = "#000000";
        e.line_thickness = r.real();
        e.dash_style = "dashed";
        e.arrow_direction = "end";
        e.line_type = "curved";
        e.control_point = ControlPoint{r.real(), r.real()};
        e.label = r.text("conn");
        e.label_font_size = r.real();
        return e;
    }
    }
    // Reached only for a type value outside the seven kinds.
    return {};
}

} // namespace

// One generator serves the whole list, so a larger count with the same seed extends the list
// without changing its beginning.
std::vector<Element> generate_elements(std::size_t count, std::uint64_t seed) {
    Rng r(seed);
    std::vector<Element> out;
    out.reserve(count);
    // The cast relies on ElementType numbering its kinds 0 to 6; another kind needs the 7 raised
    // too.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(make(static_cast<ElementType>(i % 7), r, i));
    return out;
}

Element full_element(ElementType type, std::uint64_t seed) {
    Rng r(seed);
    return make(type, r, 0);
}

} // namespace tobrel::model::sample
