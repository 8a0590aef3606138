// Draws the sample board's eight abstract pictures and encodes them with the image store's own
// WebP encoder, writing the front end's asset module. Usage: make_sample_images <out.ts>
// Deterministic: the same build writes the same file, which a test compares with the committed one.
#include "images/codec.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using tobrel::images::DecodedImage;
using tobrel::images::Layout;

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    t = std::fmin(1.0, std::fmax(0.0, t));
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

DecodedImage draw(std::uint32_t w, std::uint32_t h, const std::function<Rgb(double, double)>& shade) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    img.layout = Layout::RGB8;
    img.pixels.reset(static_cast<std::uint8_t*>(std::malloc(std::size_t(w) * h * 3)));
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = shade(double(x) / w, double(y) / h);
            std::uint8_t* p = img.pixels.get() + (std::size_t(y) * w + x) * 3;
            p[0] = std::uint8_t(std::lround(std::fmin(255, std::fmax(0, c.r))));
            p[1] = std::uint8_t(std::lround(std::fmin(255, std::fmax(0, c.g))));
            p[2] = std::uint8_t(std::lround(std::fmin(255, std::fmax(0, c.b))));
        }
    }
    return img;
}

struct Asset {
    const char* id;
    std::uint32_t w, h;
    std::function<Rgb(double, double)> shade;
};

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_images <out.ts>\n");
        return 2;
    }
    const double pi = 3.14159265358979;
    const std::vector<Asset> assets = {
        {"dusk-field", 1200, 800,
         [&](double x, double y) {
             const Rgb sky = mix({243, 167, 120}, {92, 74, 140}, y * 1.6);
             const double hill = 0.62 + 0.06 * std::sin(x * pi * 2.2);
             return y > hill ? mix({74, 96, 70}, {38, 52, 40}, (y - hill) * 3) : sky;
         }},
        {"sand-texture", 900, 1200,
         [&](double x, double y) {
             const double ripple = 0.5 + 0.5 * std::sin((y * 40 + std::sin(x * 9) * 2.5) * pi);
             return mix({222, 196, 156}, {196, 164, 120}, ripple * 0.7 + x * 0.2);
         }},
        {"clay-palette", 1000, 420,
         [&](double x, double) {
             const Rgb bands[] = {
                 {176, 92, 66}, {205, 138, 98}, {226, 190, 150}, {142, 110, 92}, {96, 70, 60}};
             return bands[std::min(4, int(x * 5))];
         }},
        {"soft-circles", 1000, 1000,
         [&](double x, double y) {
             Rgb c = {236, 232, 224};
             const double cx[] = {0.32, 0.64, 0.5}, cy[] = {0.38, 0.42, 0.68}, r[] = {0.22, 0.2, 0.24};
             const Rgb tint[] = {{232, 160, 150}, {150, 190, 220}, {190, 215, 160}};
             for (int i = 0; i < 3; ++i) {
                 const double d = std::hypot(x - cx[i], y - cy[i]) / r[i];
                 c = mix(c, tint[i], 0.55 * std::fmax(0.0, 1.0 - d * d));
             }
             return c;
         }},
        {"horizon-bands", 1200, 600,
         [&](double, double y) {
             const int band = int(y * 6);
             const Rgb top = {70, 110, 150}, bottom = {232, 200, 150};
             return mix(top, bottom, band / 5.0);
         }},
        {"ink-wash", 800, 1000,
         [&](double x, double y) {
             const double v =
                 0.5 + 0.25 * std::sin(x * 7 + std::sin(y * 5) * 2) + 0.25 * std::sin(y * 11 + x * 3);
             return mix({244, 242, 236}, {40, 48, 64}, v * v);
         }},
        {"grid-study", 1000, 1000,
         [&](double x, double y) {
             const bool line = std::fmod(x * 10, 1.0) < 0.04 || std::fmod(y * 10, 1.0) < 0.04;
             const bool cell = (int(x * 10) + int(y * 10)) % 7 == 0;
             if (line)
                 return Rgb{60, 64, 72};
             return cell ? Rgb{214, 120, 90} : mix({240, 238, 230}, {220, 226, 232}, x);
         }},
        {"arc-study", 1200, 800,
         [&](double x, double y) {
             const double d = std::hypot((x - 0.5) * 1.5, y - 1.0);
             const int ring = int(d * 8);
             const Rgb rings[] = {{240, 200, 120}, {230, 150, 100}, {190, 100, 110}, {120, 90, 130}};
             return ring < 4 ? rings[ring] : mix({250, 244, 230}, {230, 236, 240}, y);
         }},
    };
    std::string out =
        "// The sample board's pictures, drawn and encoded by tests/sample_images/make_sample_images.cpp.\n"
        "// Written by that tool; do not edit.\n"
        "export interface SampleImageAsset {\n  id: string;\n  url: string;\n  mimeType: "
        "\"image/webp\";\n}\n\n"
        "export const SAMPLE_IMAGE_ASSETS: SampleImageAsset[] = [\n";
    for (const auto& a : assets) {
        auto webp = tobrel::images::encode_webp(draw(a.w, a.h, a.shade), 60);
        if (!webp.ok()) {
            std::fprintf(stderr, "%s: %s\n", a.id, webp.error().c_str());
            return 1;
        }
        out += "  {\n    id: \"" + std::string(a.id) +
               "\",\n    mimeType: \"image/webp\",\n    url: \"data:image/webp;base64," + base64(*webp) +
               "\",\n  },\n";
    }
    out += "];\n";
    std::ofstream(argv[1], std::ios::binary) << out;
    return 0;
}
