// Writes a seed corpus of small images in every decodable format, made by the module's own
// encoders and by hand, into the directory given as argv[1].
#include "images/codec.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tobrel::images;

// Byte i holds i * 37 modulo 256. As 37 is odd, the values repeat only after 256 bytes, so
// neighbouring pixels differ.
DecodedImage pattern(std::uint32_t w, std::uint32_t h, Layout layout) {
    DecodedImage img;
    img.width = w, img.height = h, img.layout = layout;
    // Width, height and layout must be set first, because byte_size() gives both the allocation
    // and the fill length.
    img.pixels.reset(static_cast<std::uint8_t*>(std::malloc(img.byte_size())));
    for (std::size_t i = 0; i < img.byte_size(); ++i)
        img.pixels[i] = std::uint8_t(i * 37);
    return img;
}

// Low byte first, as DDS and BMP want: 54 becomes 36 00 00 00 in hex.
void put_le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}
// High byte first, for farbfeld: 2 becomes 00 00 00 02.
void put_be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    for (Layout l : {Layout::RGB8, Layout::LA8, Layout::RGBA16}) {
        // A layout the encoder refuses only leaves its seed out.
        if (auto png = encode_png(pattern(6, 4, l)))
            write("png-" + std::string(layout_name(l)), *png);
        if (auto webp = encode_webp(pattern(6, 4, l), 85))
            write("webp-" + std::string(layout_name(l)), *webp);
    }
    // Four 16-bit channels a pixel make 2 * 2 * 8 = 32 bytes after the big-endian size.
    std::string ff = "farbfeld";
    put_be32(ff, 2), put_be32(ff, 2);
    ff += std::string(32, '\x40');
    write("farbfeld", ff);
    write("pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + std::string(12, '\x10'));
    write("ppm", "P6\n2 2\n255\n" + std::string(12, '\x20'));
    // The header's 124 bytes are 4 + 14 + 2 + 1 + 10 = 31 words, counting "DXT1" as one. A 4 by 4
    // image is a single 8-byte block.
    std::string dds = "DDS ";
    put_le32(dds, 124), put_le32(dds, 0x1007), put_le32(dds, 4), put_le32(dds, 4);
    for (int i = 0; i < 14; ++i)
        put_le32(dds, 0);
    put_le32(dds, 32), put_le32(dds, 4);
    dds += "DXT1";
    for (int i = 0; i < 10; ++i)
        put_le32(dds, 0);
    dds += std::string(8, '\x55');
    write("dds", dds);
    // Two 24-bit pixels take 6 bytes, padded to 8 a row, so two rows need 16. Pixels start at 14 +
    // 40 = 54.
    std::string bmp = "BM";
    put_le32(bmp, 14 + 40 + 16), put_le32(bmp, 0), put_le32(bmp, 54);
    put_le32(bmp, 40), put_le32(bmp, 2), put_le32(bmp, 2);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    bmp += std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; ++i)
        put_le32(bmp, 0);
    bmp += std::string(16, '\x30');
    write("bmp", bmp);
    return 0;
}
