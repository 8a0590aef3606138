// Drawings as the world makes them, stored against the original: each file of a list has already
// passed the page's sanitiser (page_sanitise.mjs); this passes it through the back end's
// sanitiser, as `save_image` stores it, rasterises the original and the stored text at 128 px on
// the longer side with the same renderer (librsvg through libvips) and compares the pixels.
// Usage: bench_svg_compare <list> <page dir>; prints one line per file and a summary.
// A file matches when at most 0.5 % of its pixels differ by more than 32 in any channel. For the
// rest the line names the elements and attributes the two sanitisers left out.
#include "images/svg.h"

#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Raster {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
};

// 128 px on the longer side, as 8-bit RGBA; none when the renderer refuses the text.
std::optional<Raster> rasterise(const std::string& svg) {
    VipsImage* img = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(svg.data()), svg.size(), &img, 128, "height", 128, nullptr) !=
        0) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* rgba = nullptr;
    const int bands = vips_image_get_bands(img);
    int rc = 0;
    if (bands == 4) {
        rgba = img;
        g_object_ref(rgba);
    } else {
        rc = vips_bandjoin_const1(img, &rgba, 255, nullptr);
    }
    g_object_unref(img);
    if (rc != 0 || !rgba) {
        vips_error_clear();
        return std::nullopt;
    }
    Raster r;
    r.w = vips_image_get_width(rgba), r.h = vips_image_get_height(rgba);
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(rgba, &size);
    g_object_unref(rgba);
    if (!mem)
        return std::nullopt;
    r.rgba.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
    g_free(mem);
    return r;
}

// Share of pixels that differ by more than 32 in a channel (transparent pixels compare as such).
double differing(const Raster& a, const Raster& b) {
    if (a.w != b.w || a.h != b.h)
        return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
        int d = 0;
        const bool clear_a = a.rgba[i + 3] < 8, clear_b = b.rgba[i + 3] < 8;
        if (clear_a != clear_b) {
            d = 255;
        } else if (!clear_a) {
            for (int c = 0; c < 4; ++c)
                d = std::max(d, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        }
        n += d > 32;
    }
    return double(n) / double(a.rgba.size() / 4);
}

// Element and attribute names of a document (prefixes kept). Elements of the drawing program's
// own namespaces (inkscape:, sodipodi:, ...) and <metadata> draw nothing and are left out of the
// comparison with their attributes.
struct Names {
    std::map<std::string, int> elements, attributes;
};

bool drawn_name(const std::string& n) {
    const auto colon = n.find(':');
    if (colon == std::string::npos)
        return true;
    const std::string prefix = n.substr(0, colon);
    return prefix == "xlink" || prefix == "svg";
}

Names names_of(const std::string& s) {
    Names out;
    for (std::size_t i = s.find('<'); i != std::string::npos; i = s.find('<', i + 1)) {
        std::size_t j = i + 1;
        if (j >= s.size() || !(std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_'))
            continue;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == ':' ||
                                s[j] == '-' || s[j] == '_' || s[j] == '.'))
            ++j;
        const std::string name = s.substr(i + 1, j - i - 1);
        const bool drawn = drawn_name(name) && name != "metadata";
        if (drawn)
            ++out.elements[name];
        const std::size_t end = s.find('>', j);
        if (end == std::string::npos)
            break;
        if (!drawn) {
            i = end;
            continue;
        }
        char quote = 0;
        std::size_t a = j;
        for (std::size_t k = j; k < end; ++k) {
            if (quote) {
                if (s[k] == quote)
                    quote = 0, a = k + 1;
                continue;
            }
            if (s[k] == '"' || s[k] == '\'') {
                quote = s[k];
                continue;
            }
            if (s[k] == '=') {
                std::size_t b = a;
                while (b < k && std::isspace(static_cast<unsigned char>(s[b])))
                    ++b;
                std::size_t e = k;
                while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
                    --e;
                const std::string attr = s.substr(b, e - b);
                if (!attr.empty() && drawn_name(attr) && attr.rfind("xmlns", 0) != 0)
                    ++out.attributes[attr];
            }
        }
        i = end;
    }
    return out;
}

std::string left_out(const Names& before, const Names& after) {
    std::string out;
    for (const auto& [n, c] : before.elements)
        if (after.elements.count(n) == 0 || after.elements.at(n) < c)
            out += " <" + n + ">";
    for (const auto& [n, c] : before.attributes)
        if (after.attributes.count(n) == 0 || after.attributes.at(n) < c)
            out += " @" + n;
    return out.empty() ? " nothing by name (values filtered)" : out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: %s <list> <page dir>\n", argv[0]);
        return 2;
    }
    std::ifstream list(argv[1]);
    const fs::path page_dir = argv[2];
    std::string name;
    int index = 0, compared = 0, matched = 0, refused = 0, unrenderable = 0;
    std::map<std::string, int> reasons;
    while (std::getline(list, name)) {
        const int i = index++;
        const std::string original = read_all(name);
        const auto raster_original = rasterise(original);
        if (!raster_original) {
            ++unrenderable;
            std::printf("skip  %s: the renderer does not draw the original\n", name.c_str());
            continue;
        }
        ++compared;
        const fs::path page = page_dir / (std::to_string(i) + ".svg");
        if (!fs::exists(page)) {
            ++refused;
            std::printf("REFUSED %s: by the page: %s\n", name.c_str(),
                        read_all(page_dir / (std::to_string(i) + ".refused")).c_str());
            continue;
        }
        auto stored = tobrel::images::sanitize_svg(read_all(page));
        if (!stored) {
            ++refused;
            std::printf("REFUSED %s: by the back end: %s\n", name.c_str(), stored.error().c_str());
            continue;
        }
        const auto raster_stored = rasterise(*stored);
        const double diff = raster_stored ? differing(*raster_original, *raster_stored) : 1.0;
        if (diff <= 0.005) {
            ++matched;
            std::printf("match %s\n", name.c_str());
            continue;
        }
        const std::string why = left_out(names_of(original), names_of(*stored));
        std::printf("DIFF  %s: %.1f %% of pixels; left out:%s\n", name.c_str(), diff * 100, why.c_str());
        std::istringstream words(why);
        std::string w;
        std::set<std::string> once;
        while (words >> w)
            if (once.insert(w).second)
                ++reasons[w];
    }
    std::printf("\n%d drawings compared (%d the renderer does not draw left aside): %d match, %d differ, %d "
                "refused\n",
                compared, unrenderable, matched, compared - matched - refused, refused);
    std::printf("left out in the drawings that differ (drawings):");
    for (const auto& [w, n] : reasons)
        std::printf(" %s %d;", w.c_str(), n);
    std::printf("\n");
    return 0;
}
