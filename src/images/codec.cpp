#include "images/codec.h"

#include "images/decoders.h"
#include "images/vips_library.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <unistd.h>
#include <vector>

namespace tobrel::images {

using detail::DecodeResult;
using detail::failed;
using detail::too_large;

namespace {

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The opened library; called only after the entry point's detail::vips_library() succeeded.
const detail::VipsLibrary& vips() {
    return *detail::vips_library().value();
}

std::string take_vips_error() {
    char* text = vips().error_buffer_copy();
    std::string s = text ? text : "";
    g_free(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    if (s.empty())
        s = "the image could not be decoded";
    return s;
}

std::uint32_t be32_at(std::string_view s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16_at(std::string_view s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return std::uint16_t((p[0] << 8) | p[1]);
}

// The compressed readers fill a short file with a blank remainder (libvips reports that only as a
// warning for some forms), so a small file announcing a huge image would allocate and fill all of
// it. These checks compare the compressed data with the least any complete image of the
// announced size needs; a whole file always passes them.

// Deflate encodes at most 1032 bytes per compressed byte, so the image data chunks must hold at
// least the filtered rows divided by that.
bool png_data_present(std::string_view b) {
    if (b.size() < 33 || b.substr(12, 4) != "IHDR")
        return true; // libvips refuses it
    const std::uint64_t w = be32_at(b, 16), h = be32_at(b, 20);
    const unsigned depth = static_cast<unsigned char>(b[24]), type = static_cast<unsigned char>(b[25]);
    const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const std::uint64_t raw = h * (1 + (w * channels * depth + 7) / 8);
    std::uint64_t data = 0;
    for (std::size_t at = 8; at + 8 <= b.size();) {
        const std::uint64_t len = be32_at(b, at);
        const std::string_view type_name = b.substr(at + 4, 4);
        if (type_name == "IDAT")
            data += std::min<std::uint64_t>(len, b.size() - at - 8);
        if (type_name == "IEND")
            break;
        at += 12 + std::size_t(std::min<std::uint64_t>(len, b.size()));
    }
    return raw <= 1032 * data + 65536;
}

// Every Huffman-coded JPEG spends at least one bit on each block of the component it scans
// first, so the bytes from the first scan on must cover that component's blocks. Arithmetic
// coding has no such floor and is left to the shared budget.
bool jpeg_data_present(std::string_view b) {
    std::uint64_t need_bits = 0;
    for (std::size_t at = 2; at + 4 <= b.size();) {
        if (static_cast<unsigned char>(b[at]) != 0xff)
            return true; // malformed: the reader decides
        const unsigned m = static_cast<unsigned char>(b[at + 1]);
        if (m == 0xff) {
            ++at;
            continue;
        }
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            at += 2;
            continue;
        }
        const std::size_t len = be16_at(b, at + 2);
        const bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
        if (sof) {
            if (m >= 0xc9 || at + 2 + len > b.size() || len < 8)
                return true;
            const std::uint64_t h = be16_at(b, at + 5), w = be16_at(b, at + 7);
            const unsigned n = static_cast<unsigned char>(b[at + 9]);
            if (h == 0 || len < 8 + 3 * n || n == 0)
                return true; // height given later (DNL)
            unsigned hmax = 1, vmax = 1;
            for (unsigned c = 0; c < n; ++c) {
                const unsigned f = static_cast<unsigned char>(b[at + 11 + 3 * c]);
                hmax = std::max(hmax, f >> 4), vmax = std::max(vmax, f & 15u);
            }
            need_bits = ~std::uint64_t(0);
            for (unsigned c = 0; c < n; ++c) {
                const unsigned f = static_cast<unsigned char>(b[at + 11 + 3 * c]);
                const std::uint64_t hs = std::max(1u, f >> 4), vs = std::max(1u, f & 15u);
                const std::uint64_t cw = (w * hs + hmax - 1) / hmax, ch = (h * vs + vmax - 1) / vmax;
                need_bits = std::min(need_bits, ((cw + 7) / 8) * ((ch + 7) / 8));
            }
        }
        if (m == 0xda)
            return need_bits == 0 || (b.size() - at) * 8 >= need_bits;
        at += 2 + len;
    }
    return true;
}

// A JPEG with stray bytes between its segments before the first scan, without them; none when
// there are none. The reader skips such bytes with a warning, and it reports only the first
// warning of a decode: that one would hide a scan that stops short of its rows, which is a
// warning too. Decoding the cleaned copy leaves the first warning to real damage.
std::optional<std::string> jpeg_without_stray_bytes(std::string_view b) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 2; at + 4 <= b.size();) {
        if (static_cast<unsigned char>(b[at]) != 0xff) {
            const std::size_t next = b.find('\xff', at);
            if (next == std::string_view::npos)
                break; // the reader decides
            out.append(b.substr(copied, at - copied));
            copied = at = next;
            continue;
        }
        const unsigned m = static_cast<unsigned char>(b[at + 1]);
        if (m == 0xff) {
            ++at;
            continue;
        }
        if (m == 0xda || m == 0xd9 || m == 0x00)
            break;
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            at += 2;
            continue;
        }
        at += 2 + be16_at(b, at + 2);
    }
    if (copied == 0)
        return std::nullopt;
    out.append(b.substr(copied));
    return out;
}

// libvips keeps one error buffer for the whole process: every thread's operations (and libvips'
// own workers) append to it, and only a reader empties it. All libvips work here runs in a turn.
// Shared turns run side by side, never empty the buffer and take no text from it (a JPEG decode
// only looks whether it is empty); a turn alone runs while no other libvips work does, from a
// cleared buffer, so every text it reads is its own. Work runs in a shared turn first and, only
// when it fails (the rare case), once more alone for its own refusal text.
class VipsTurn {
public:
    explicit VipsTurn(bool alone) : alone_(alone) { lock(); }
    ~VipsTurn() {
        if (held_)
            unlock();
    }
    VipsTurn(const VipsTurn&) = delete;
    VipsTurn& operator=(const VipsTurn&) = delete;
    bool alone() const { return alone_; }
    void lock() {
        if (alone_) {
            gate().lock();
            vips().error_clear();
        } else {
            gate().lock_shared();
        }
        held_ = true;
    }
    void unlock() {
        held_ = false;
        alone_ ? gate().unlock() : gate().unlock_shared();
    }
    // The failed work's own text when alone; a shared turn's failure is told again alone.
    std::string error() const { return alone_ ? take_vips_error() : std::string(); }

private:
    static std::shared_mutex& gate() {
        static std::shared_mutex m;
        return m;
    }
    bool alone_;
    bool held_ = false;
};

// `attempt(turn)` in a shared turn, and once more alone when it fails.
template <typename Attempt> auto shared_then_alone(Attempt&& attempt) {
    {
        VipsTurn turn(false);
        auto r = attempt(turn);
        if (r)
            return r;
    }
    VipsTurn turn(true);
    return attempt(turn);
}

// The data window of an OpenEXR header, read here because the OpenEXR loader refuses a huge one
// with a text naming the temporary file it reads from.
std::optional<Size> exr_data_window(std::string_view b) {
    std::size_t at = 8;
    while (at < b.size() && b[at] != '\0') {
        const std::size_t name_end = b.find('\0', at);
        if (name_end == std::string_view::npos)
            return std::nullopt;
        const std::size_t type_end = b.find('\0', name_end + 1);
        if (type_end == std::string_view::npos || type_end + 5 > b.size())
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + type_end + 1;
        const std::uint32_t size = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        const std::size_t value = type_end + 5;
        if (size > b.size() - value)
            return std::nullopt;
        if (b.substr(at, name_end - at) == "dataWindow" && size == 16) {
            std::int32_t box[4];
            for (int i = 0; i < 4; ++i) {
                const auto* q = p + 4 + 4 * i;
                box[i] = std::int32_t(q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t(q[3]) << 24));
            }
            const std::int64_t w = std::int64_t(box[2]) - box[0] + 1, h = std::int64_t(box[3]) - box[1] + 1;
            if (w <= 0 || h <= 0 || w > 0xffffffffll || h > 0xffffffffll)
                return std::nullopt;
            return Size{std::uint32_t(w), std::uint32_t(h)};
        }
        at = value + size;
    }
    return std::nullopt;
}

struct VipsRef {
    VipsImage* p = nullptr;
    VipsRef() = default;
    explicit VipsRef(VipsImage* i) : p(i) {}
    VipsRef(const VipsRef&) = delete;
    VipsRef& operator=(const VipsRef&) = delete;
    ~VipsRef() {
        if (p)
            g_object_unref(p);
    }
    // Replaces the held image by the result of a step; false when the step failed.
    template <typename F> bool step(F&& f) {
        VipsImage* out = nullptr;
        if (f(p, &out) != 0)
            return false;
        g_object_unref(p);
        p = out;
        return true;
    }
};

Layout layout_of(int bands, int depth_bytes) {
    static const Layout by8[] = {Layout::L8, Layout::LA8, Layout::RGB8, Layout::RGBA8};
    static const Layout by16[] = {Layout::L16, Layout::LA16, Layout::RGB16, Layout::RGBA16};
    if (depth_bytes == 4)
        return bands == 3 ? Layout::RGB32F : Layout::RGBA32F;
    return depth_bytes == 2 ? by16[bands - 1] : by8[bands - 1];
}

// A temporary file for the one loader that reads only from files.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// The turn is held while libvips reads, and again while it decodes the pixels; not while waiting
// for a share of the budget, which may take long.
DecodeResult decode_in_turn(VipsTurn& turn, ImageFormat format, std::string_view bytes, int shrink) {
    void* data = const_cast<char*>(bytes.data());
    const std::size_t len = bytes.size();
    VipsRef img;
    VipsSource* source = nullptr;
    TempFile temp;
    int rc = -1;
    const auto seq = VIPS_ACCESS_SEQUENTIAL;
    const auto fail_on = VIPS_FAIL_ON_TRUNCATED;
    switch (format) {
    case ImageFormat::Png:
        rc = vips().pngload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    case ImageFormat::Jpeg:
        rc = vips().jpegload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, "shrink", shrink,
                                    nullptr);
        break;
    case ImageFormat::Gif:
        rc = vips().gifload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    case ImageFormat::WebP:
        rc = vips().webpload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, "scale",
                                    1.0 / shrink, nullptr);
        break;
    case ImageFormat::Tiff:
        rc = vips().tiffload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    case ImageFormat::Hdr:
        rc = vips().radload_buffer(data, len, &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    case ImageFormat::Pnm:
        source = vips().source_new_from_memory(data, len);
        if (source)
            rc = vips().ppmload_source(source, &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    case ImageFormat::Exr: {
        // The loader gives four float samples per pixel.
        if (auto size = exr_data_window(bytes);
            size && std::uint64_t(size->width) * size->height * 16 > DECODE_ALLOCATION_LIMIT)
            return too_large(size->width, size->height);
        // The OpenEXR loader reads files only, so the bytes go to a private temporary file.
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/tobrel-exr-XXXXXX";
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            return failed("could not stage the OpenEXR data for decoding");
        temp.path = tmpl;
        std::size_t off = 0;
        while (off < len) {
            ssize_t n = ::write(fd, bytes.data() + off, len - off);
            if (n <= 0)
                break;
            off += std::size_t(n);
        }
        ::close(fd);
        if (off != len)
            return failed("could not stage the OpenEXR data for decoding");
        rc = vips().openexrload(temp.path.c_str(), &img.p, "access", seq, "fail_on", fail_on, nullptr);
        break;
    }
    default:
        return failed("no decoder for this format");
    }
    struct SourceGuard {
        VipsSource* s;
        ~SourceGuard() {
            if (s)
                g_object_unref(s);
        }
    } source_guard{source};
    if (rc != 0 || !img.p)
        return failed(turn.error());
    turn.unlock();

    // The header is read; nothing is decoded yet. Decide the output layout and hold the limit.
    const int w = vips().image_get_width(img.p), h = vips().image_get_height(img.p);
    int bands = vips().image_get_bands(img.p);
    VipsBandFormat bf = vips().image_get_format(img.p);
    const bool rad = img.p->Coding == VIPS_CODING_RAD;
    const bool cmyk = vips().image_get_interpretation(img.p) == VIPS_INTERPRETATION_CMYK && bands >= 4;
    int depth;
    if (rad) {
        depth = 4, bands = 3;
    } else if (img.p->Coding != VIPS_CODING_NONE) {
        return failed("unsupported pixel coding");
    } else if (cmyk) {
        depth = 1, bands = bands >= 5 ? 4 : 3;
    } else {
        switch (bf) {
        case VIPS_FORMAT_UCHAR:
        case VIPS_FORMAT_CHAR:
            depth = 1;
            break;
        case VIPS_FORMAT_USHORT:
        case VIPS_FORMAT_SHORT:
            depth = 2;
            break;
        case VIPS_FORMAT_UINT:
        case VIPS_FORMAT_INT:
        case VIPS_FORMAT_FLOAT:
        case VIPS_FORMAT_DOUBLE:
            depth = 4;
            break;
        default:
            return failed("unsupported sample format");
        }
    }
    int out_bands = std::min(bands, 4);
    if (depth == 4)
        out_bands = (out_bands == 1 || out_bands == 3) ? 3 : 4;
    const Layout layout = layout_of(out_bands, depth);
    if (w <= 0 || h <= 0)
        return failed("image has no pixels");
    if (std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(pixel_bytes(layout)) > DECODE_ALLOCATION_LIMIT)
        return too_large(std::uint32_t(w), std::uint32_t(h));
    if (format == ImageFormat::Png && !png_data_present(bytes))
        return failed("PNG: truncated pixel data");
    if (format == ImageFormat::Jpeg && !jpeg_data_present(bytes))
        return failed("JPEG: truncated pixel data");
    if (format == ImageFormat::Pnm) {
        // The PNM reader fills missing samples silently (and slowly, for the text forms), so a
        // few bytes announcing a large image are refused here: every sample needs at least one
        // byte of text (P1-P3) or its share of the binary data (P4-P6).
        const std::uint64_t samples = std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(bands);
        const char kind = bytes.size() > 1 ? bytes[1] : '0';
        const std::uint64_t need = kind == '4'   ? (std::uint64_t(w) + 7) / 8 * std::uint64_t(h)
                                   : kind <= '3' ? (kind == '1' ? samples : samples * 2 - 1)
                                                 : samples * std::uint64_t(bf == VIPS_FORMAT_USHORT ? 2 : 1);
        if (len < need)
            return failed("PNM: truncated pixel data");
    }

    auto share =
        detail::reserve_pixels(std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(pixel_bytes(layout)));
    turn.lock();

    bool ok = true;
    if (rad)
        ok = img.step([](VipsImage* in, VipsImage** out) { return vips().rad2float(in, out, nullptr); });
    if (ok && cmyk)
        ok = img.step([](VipsImage* in, VipsImage** out) {
            return vips().colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    if (!ok)
        return failed(turn.error());
    int have = vips().image_get_bands(img.p);
    if (have > 4 && ok)
        ok = img.step(
            [](VipsImage* in, VipsImage** out) { return vips().extract_band(in, out, 0, "n", 4, nullptr); });
    have = std::min(have, 4);
    if (ok && depth == 4 && have <= 2) {
        // Floating-point grey becomes RGB: only RGB and RGBA carry float samples.
        ok = img.step([have](VipsImage* in, VipsImage** out) {
            VipsImage* grey = nullptr;
            if (vips().extract_band(in, &grey, 0, nullptr) != 0)
                return -1;
            VipsImage* parts[4] = {grey, grey, grey, nullptr};
            int n = 3;
            VipsImage* alpha = nullptr;
            if (have == 2) {
                if (vips().extract_band(in, &alpha, 1, nullptr) != 0) {
                    g_object_unref(grey);
                    return -1;
                }
                parts[3] = alpha, n = 4;
            }
            int r = vips().bandjoin(parts, out, n, nullptr);
            g_object_unref(grey);
            if (alpha)
                g_object_unref(alpha);
            return r;
        });
    }
    const VipsBandFormat want = depth == 1   ? VIPS_FORMAT_UCHAR
                                : depth == 2 ? VIPS_FORMAT_USHORT
                                             : VIPS_FORMAT_FLOAT;
    if (ok && vips().image_get_format(img.p) != want)
        ok = img.step([want](VipsImage* in, VipsImage** out) { return vips().cast(in, out, want, nullptr); });
    if (!ok)
        return failed(turn.error());

    // One worker decodes. The sequential readers decode row by row anyway, and the thread pool of
    // the system's libvips can abort the whole process on a broken file: when one worker's tile
    // fails, the pool is told to stop without its lock while another worker is about to take
    // the next tile, which trips the pool's own assertion.
    vips().image_set_int(img.p, VIPS_META_CONCURRENCY, 1);
    std::size_t size = 0;
    void* mem = vips().image_write_to_memory(img.p, &size);
    if (!mem)
        return failed(turn.error());
    DecodedImage out;
    out.pixels.reset(static_cast<std::uint8_t*>(mem));
    // The JPEG reader fills rows past the end of the scan data with grey and reports that only as
    // a warning left in the buffer: such a file is cut short and is not kept (the reader does not
    // refuse it even when told to fail on warnings). In a shared turn any text at all may be that
    // warning, so then the turn alone decides. Nothing empties the buffer during shared turns
    // (libvips itself clears or mutes it only in loaders this code does not call), and other
    // threads only append behind a text already there, so a first character that stays empty
    // means this decode warned of nothing.
    if (format == ImageFormat::Jpeg) {
        const char* warning = vips().error_buffer();
        if (!turn.alone()) {
            if (warning && *warning)
                return failed({});
        } else if (warning &&
                   (std::strstr(warning, "premature end") || std::strstr(warning, "Premature end"))) {
            return failed(turn.error());
        }
    }
    out.width = std::uint32_t(w), out.height = std::uint32_t(h), out.layout = layout;
    out.budget_share = std::move(share);
    if (size != out.byte_size())
        return failed("decoder produced an unexpected amount of pixel data");
    return out;
}

// `shrink` above 1 decodes a JPEG or WebP at that fraction of its size (the decoders' own scaled
// decode); other formats ignore it.
DecodeResult decode_with_vips(ImageFormat format, std::string_view bytes, int shrink = 1) {
    if (auto lib = detail::vips_library(); !lib)
        return failed(lib.error());
    // Outlives the image, which reads its pixels from these bytes.
    std::string cleaned;
    if (format == ImageFormat::Jpeg)
        if (auto without = jpeg_without_stray_bytes(bytes))
            cleaned = std::move(*without), bytes = cleaned;
    return shared_then_alone([&](VipsTurn& turn) { return decode_in_turn(turn, format, bytes, shrink); });
}

// A view of our pixels as a libvips image (no copy; the image must not outlive `image`).
VipsImage* wrap(const DecodedImage& image) {
    const VipsBandFormat bf = sample_bytes(image.layout) == 1   ? VIPS_FORMAT_UCHAR
                              : sample_bytes(image.layout) == 2 ? VIPS_FORMAT_USHORT
                                                                : VIPS_FORMAT_FLOAT;
    VipsImage* v = vips().image_new_from_memory(image.pixels.get(), image.byte_size(), int(image.width),
                                                int(image.height), channel_count(image.layout), bf);
    if (!v)
        return nullptr;
    const int ch = channel_count(image.layout);
    VipsInterpretation in = sample_bytes(image.layout) == 2
                                ? (ch <= 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                : (ch <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    v->Type = in;
    return v;
}

std::string_view webp_error_name(WebPEncodingError e) {
    switch (e) {
    case VP8_ENC_OK:
        return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
        return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER:
        return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
        return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT:
        return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST:
        return "VP8_ENC_ERROR_LAST";
    }
    return "VP8_ENC_ERROR_UNKNOWN";
}

template <typename T> std::uint8_t to8(T v);
template <> std::uint8_t to8<std::uint8_t>(std::uint8_t v) {
    return v;
}
template <> std::uint8_t to8<std::uint16_t>(std::uint16_t v) {
    return std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535);
}
template <> std::uint8_t to8<float>(float v) {
    if (!(v > 0.0f))
        return 0; // NaN and negatives
    if (v >= 1.0f)
        return 255;
    return std::uint8_t(std::lround(v * 255.0f));
}

// Interleaved 8-bit RGB or RGBA from any layout (grey is replicated).
template <typename T> void convert_to8(const DecodedImage& img, std::uint8_t* dst, int out_ch) {
    const int ch = channel_count(img.layout);
    const std::size_t n = std::size_t(img.width) * img.height;
    const T* src = reinterpret_cast<const T*>(img.pixels.get());
    for (std::size_t i = 0; i < n; ++i, src += ch, dst += out_ch) {
        if (ch <= 2) {
            dst[0] = dst[1] = dst[2] = to8<T>(src[0]);
            if (out_ch == 4)
                dst[3] = ch == 2 ? to8<T>(src[1]) : 255;
        } else {
            dst[0] = to8<T>(src[0]), dst[1] = to8<T>(src[1]), dst[2] = to8<T>(src[2]);
            if (out_ch == 4)
                dst[3] = ch == 4 ? to8<T>(src[3]) : 255;
        }
    }
}

void any_to8(const DecodedImage& img, std::uint8_t* dst, int out_ch) {
    switch (sample_bytes(img.layout)) {
    case 1:
        convert_to8<std::uint8_t>(img, dst, out_ch);
        break;
    case 2:
        convert_to8<std::uint16_t>(img, dst, out_ch);
        break;
    default:
        convert_to8<float>(img, dst, out_ch);
        break;
    }
}

} // namespace

// --- formats ---------------------------------------------------------------------------------

std::optional<ImageFormat> sniff_format(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    if (starts_with(b, "\xFF\xD8\xFF"))
        return ImageFormat::Jpeg;
    if (starts_with(b, "GIF89a") || starts_with(b, "GIF87a"))
        return ImageFormat::Gif;
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP")
        return ImageFormat::WebP;
    if (starts_with(b, std::string_view("MM\0*", 4)) || starts_with(b, std::string_view("II*\0", 4)))
        return ImageFormat::Tiff;
    if (starts_with(b, "DDS "))
        return ImageFormat::Dds;
    if (starts_with(b, "BM"))
        return ImageFormat::Bmp;
    if (starts_with(b, std::string_view("\0\0\1\0", 4)))
        return ImageFormat::Ico;
    if (starts_with(b, "#?RADIANCE"))
        return ImageFormat::Hdr;
    if (b.size() >= 12 && b[0] == 0 && b[1] == 0 && b.substr(4, 8) == "ftypavif")
        return ImageFormat::Avif;
    if (starts_with(b, "v/1\x01"))
        return ImageFormat::Exr;
    if (starts_with(b, "qoif"))
        return ImageFormat::Qoi;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7')
        return ImageFormat::Pnm;
    if (starts_with(b, "farbfeld"))
        return ImageFormat::Farbfeld;
    return std::nullopt;
}

std::string_view format_name(ImageFormat f) {
    static constexpr std::string_view names[] = {"PNG", "JPEG", "GIF",  "WebP",    "TIFF", "DDS", "BMP",
                                                 "ICO", "HDR",  "AVIF", "OpenEXR", "QOI",  "PNM", "farbfeld"};
    return names[int(f)];
}

int channel_count(Layout l) {
    switch (l) {
    case Layout::L8:
    case Layout::L16:
        return 1;
    case Layout::LA8:
    case Layout::LA16:
        return 2;
    case Layout::RGB8:
    case Layout::RGB16:
    case Layout::RGB32F:
        return 3;
    default:
        return 4;
    }
}
int sample_bytes(Layout l) {
    switch (l) {
    case Layout::L8:
    case Layout::LA8:
    case Layout::RGB8:
    case Layout::RGBA8:
        return 1;
    case Layout::RGB32F:
    case Layout::RGBA32F:
        return 4;
    default:
        return 2;
    }
}
bool has_alpha(Layout l) {
    return channel_count(l) == 2 || channel_count(l) == 4;
}
std::string_view layout_name(Layout l) {
    static constexpr std::string_view names[] = {"L8",   "La8",   "Rgb8",   "Rgba8",  "L16",
                                                 "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F"};
    return names[int(l)];
}

DecodedImage DecodedImage::clone() const {
    DecodedImage c;
    c.width = width, c.height = height, c.layout = layout;
    c.pixels.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(byte_size(), 1))));
    if (c.pixels && byte_size())
        std::memcpy(c.pixels.get(), pixels.get(), byte_size());
    return c;
}

// --- decoding --------------------------------------------------------------------------------

Result<DecodedImage, ImageLoadError> decode_image_bounded(std::string_view bytes, int shrink) {
    detail::DecodeTurn turn;
    auto format = sniff_format(bytes);
    if (!format)
        return failed("The image format could not be determined");
    switch (*format) {
    case ImageFormat::Avif:
    case ImageFormat::Qoi:
        return failed("The image format " + std::string(format_name(*format)) + " is not supported");
    case ImageFormat::Bmp:
        return detail::decode_bmp(bytes);
    case ImageFormat::Ico:
        return detail::decode_ico(bytes);
    case ImageFormat::Dds:
        return detail::decode_dds(bytes);
    case ImageFormat::Farbfeld:
        return detail::decode_farbfeld(bytes);
    case ImageFormat::Pnm:
        if (bytes[1] == '7')
            return detail::decode_pam(bytes);
        [[fallthrough]];
    default:
        return decode_with_vips(*format, bytes, shrink);
    }
}

std::string too_large_phrase(std::uint32_t w, std::uint32_t h) {
    return "too large to open (" + std::to_string(w) + "\u00d7" + std::to_string(h) + " pixels)";
}

std::string describe_image_load_error(const ImageLoadError& e) {
    if (e.kind == ImageLoadError::Kind::TooLarge)
        return "This image is " + too_large_phrase(e.width, e.height) + ". Try a smaller copy.";
    return "Failed to load image: " + e.message;
}

Result<DecodedImage> decode_image(std::string_view bytes) {
    auto r = decode_image_bounded(bytes);
    if (!r)
        return fail(describe_image_load_error(r.error()));
    return std::move(r).value();
}

// --- fitting and resizing --------------------------------------------------------------------

Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box) {
    if (w <= box && h <= box)
        return {w, h};
    const double s = double(box) / double(std::max(w, h));
    auto side = [s](std::uint32_t v) {
        double r = std::round(double(v) * s); // halves away from zero
        r = std::clamp(r, 0.0, 4294967295.0);
        return std::max<std::uint32_t>(std::uint32_t(r), 1);
    };
    return {side(w), side(h)};
}

Result<DecodedImage> resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail("Failed to resize image: empty target size");
    if (auto lib = detail::vips_library(); !lib)
        return fail("Failed to resize image: " + lib.error());
    return shared_then_alone([&](VipsTurn& turn) -> Result<DecodedImage> {
        VipsRef v(wrap(image));
        if (!v.p)
            return fail("Failed to resize image: " + turn.error());
        const double hs = double(image.width) / double(width), vs = double(image.height) / double(height);
        // One separable Lanczos-3 pass per axis straight to the target size: no box pre-shrink.
        // libvips' fixed-point 16-bit path lets the weights drift (a flat image comes back uneven), so
        // 16-bit samples are filtered in floating point and rounded back.
        const bool wide = sample_bytes(image.layout) == 2;
        bool ok = !wide || v.step([](VipsImage* in, VipsImage** out) {
            return vips().cast(in, out, VIPS_FORMAT_FLOAT, nullptr);
        });
        ok = ok && v.step([&](VipsImage* in, VipsImage** out) {
            return vips().reduce(in, out, hs, vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
        if (ok && wide)
            ok = v.step([](VipsImage* in, VipsImage** out) {
                return vips().linear1(in, out, 1.0, 0.5, nullptr);
            }) && v.step([](VipsImage* in, VipsImage** out) {
                return vips().cast(in, out, VIPS_FORMAT_USHORT, nullptr);
            });
        if (ok && (std::uint32_t(vips().image_get_width(v.p)) != width ||
                   std::uint32_t(vips().image_get_height(v.p)) != height))
            ok = v.step([&](VipsImage* in, VipsImage** out) {
                return vips().embed(in, out, 0, 0, int(width), int(height), "extend", VIPS_EXTEND_COPY,
                                    nullptr);
            });
        if (!ok)
            return fail("Failed to resize image: " + turn.error());
        std::size_t size = 0;
        void* mem = vips().image_write_to_memory(v.p, &size);
        if (!mem)
            return fail("Failed to resize image: " + turn.error());
        DecodedImage out;
        out.width = width, out.height = height, out.layout = image.layout;
        out.pixels.reset(static_cast<std::uint8_t*>(mem));
        if (size != out.byte_size())
            return fail("Failed to resize image: unexpected output size");
        return out;
    });
}

Result<std::optional<DecodedImage>> fit_into(const DecodedImage& image, std::uint32_t box) {
    Size s = fit_size(image.width, image.height, box);
    if (s.width == image.width && s.height == image.height)
        return std::optional<DecodedImage>();
    auto r = resize_lanczos3(image, s.width, s.height);
    if (!r)
        return fail(r.error());
    return std::optional<DecodedImage>(std::move(r).value());
}

namespace {

// The size a JPEG or WebP header gives (nothing is decoded), or none.
std::optional<Size> header_size(ImageFormat format, std::string_view bytes) {
    if (!detail::vips_library())
        return std::nullopt; // the whole decode names the reason
    void* data = const_cast<char*>(bytes.data());
    VipsRef img;
    VipsTurn turn(false); // its texts are left for the next turn alone to clear
    const int rc =
        format == ImageFormat::Jpeg
            ? vips().jpegload_buffer(data, bytes.size(), &img.p, "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
            : vips().webpload_buffer(data, bytes.size(), &img.p, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (rc != 0 || !img.p)
        return std::nullopt;
    return Size{std::uint32_t(vips().image_get_width(img.p)), std::uint32_t(vips().image_get_height(img.p))};
}

// The largest reduction the decoder offers (1/2, 1/4, 1/8) whose result still exceeds `target`
// by a quarter on both sides, or 1. The reduced decode averages pixels, and a Lanczos-3 pass of
// nearly 1:1 after it keeps that softer look; with a quarter's margin the result stays within
// 1 % of the whole decode's even on noisy pictures.
int load_shrink(Size full, Size target) {
    auto covers = [](std::uint64_t reduced, std::uint64_t want) { return 4 * reduced >= 5 * want; };
    for (std::uint32_t s : {8u, 4u, 2u})
        if (covers((full.width + s - 1) / s, target.width) &&
            covers((full.height + s - 1) / s, target.height))
            return int(s);
    return 1;
}

} // namespace

Result<FittedImage> decode_fitted(std::string_view bytes, std::uint32_t box) {
    const auto format = sniff_format(bytes);
    if (format == ImageFormat::Jpeg || format == ImageFormat::WebP) {
        const auto full = header_size(*format, bytes);
        // Only an image the whole decode would take (at the widest layout these formats give):
        // anything larger keeps the whole decode's answer.
        if (full && std::uint64_t(full->width) * full->height * 4 <= DECODE_ALLOCATION_LIMIT) {
            const Size target = fit_size(full->width, full->height, box);
            if (const int shrink = load_shrink(*full, target); shrink > 1) {
                auto small = decode_image_bounded(bytes, shrink);
                // A decode that fails or comes out smaller than the target takes the whole path,
                // whose answer (and failure text) it is.
                if (small && small->width >= target.width && small->height >= target.height) {
                    if (small->width == target.width && small->height == target.height)
                        return FittedImage{std::move(small).value(), true};
                    auto resized = resize_lanczos3(*small, target.width, target.height);
                    if (!resized)
                        return fail(resized.error());
                    return FittedImage{std::move(resized).value(), true};
                }
            }
        }
    }
    auto decoded = decode_image(bytes);
    if (!decoded)
        return fail(decoded.error());
    auto fitted = fit_into(*decoded, box);
    if (!fitted)
        return fail(fitted.error());
    if (*fitted)
        return FittedImage{std::move(**fitted), true};
    return FittedImage{std::move(decoded).value(), false};
}

// --- encoding --------------------------------------------------------------------------------

Result<std::string> encode_webp(const DecodedImage& image, std::uint8_t quality) {
    const bool alpha = has_alpha(image.layout);
    const int out_ch = alpha ? 4 : 3;
    PixelData converted;
    const std::uint8_t* rgb = image.pixels.get();
    if (image.layout != (alpha ? Layout::RGBA8 : Layout::RGB8)) {
        const std::size_t n = std::size_t(image.width) * image.height * out_ch;
        converted.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(n, 1))));
        if (!converted)
            return fail("Failed to encode WebP: VP8_ENC_ERROR_OUT_OF_MEMORY");
        any_to8(image, converted.get(), out_ch);
        rgb = converted.get();
    }
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f))
        return fail("Failed to encode WebP: VP8_ENC_ERROR_INVALID_CONFIGURATION");
    config.lossless = 0;
    config.alpha_compression = 1;
    config.quality = float(quality);
    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        return fail("Failed to encode WebP: VP8_ENC_ERROR_INVALID_CONFIGURATION");
    pic.width = int(std::min<std::uint32_t>(image.width, 0x7fffffff));
    pic.height = int(std::min<std::uint32_t>(image.height, 0x7fffffff));
    pic.use_argb = 1;
    struct PictureGuard {
        WebPPicture* p;
        ~PictureGuard() { WebPPictureFree(p); }
    } guard{&pic};
    const int imported = alpha ? WebPPictureImportRGBA(&pic, rgb, 4 * pic.width)
                               : WebPPictureImportRGB(&pic, rgb, 3 * pic.width);
    if (!imported)
        return fail("Failed to encode WebP: " + std::string(webp_error_name(pic.error_code)));
    if (!WebPValidateConfig(&config))
        return fail("Failed to encode WebP: VP8_ENC_ERROR_INVALID_CONFIGURATION");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &pic);
    std::string out;
    if (ok)
        out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok)
        return fail("Failed to encode WebP: " + std::string(webp_error_name(pic.error_code)));
    return out;
}

Result<std::string> encode_png(const DecodedImage& image) {
    if (sample_bytes(image.layout) == 4)
        return fail("Failed to encode resized image: The encoder for PNG does not support the color type `" +
                    std::string(layout_name(image.layout)) + "`");
    if (auto lib = detail::vips_library(); !lib)
        return fail("Failed to encode resized image: " + lib.error());
    return shared_then_alone([&](VipsTurn& turn) -> Result<std::string> {
        VipsRef v(wrap(image));
        if (!v.p)
            return fail("Failed to encode resized image: " + turn.error());
        void* buf = nullptr;
        std::size_t len = 0;
        // zlib's fastest level over rows filtered by their left neighbour: on a 2048-box photo
        // 2.5 times as fast as libvips' default (level 6, no filter) and a quarter smaller; the
        // stronger levels and the per-row choice of filter cost 2 to 15 times the time for at most
        // a tenth less.
        if (vips().pngsave_buffer(v.p, &buf, &len, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_SUB,
                                  nullptr) != 0)
            return fail("Failed to encode resized image: " + turn.error());
        std::string out(static_cast<const char*>(buf), len);
        g_free(buf);
        return out;
    });
}

DecodedImage to_integer_samples(const DecodedImage& image) {
    if (sample_bytes(image.layout) != 4)
        return image.clone();
    DecodedImage out;
    out.width = image.width, out.height = image.height;
    out.layout = image.layout == Layout::RGB32F ? Layout::RGB16 : Layout::RGBA16;
    const std::size_t n = std::size_t(image.width) * image.height * channel_count(image.layout);
    out.pixels.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(n * 2, 1))));
    if (!out.pixels)
        return out;
    const float* src = reinterpret_cast<const float*>(image.pixels.get());
    auto* dst = reinterpret_cast<std::uint16_t*>(out.pixels.get());
    for (std::size_t i = 0; i < n; ++i) {
        float v = src[i];
        dst[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : std::uint16_t(std::lround(v * 65535.0f));
    }
    return out;
}

Result<std::string> make_thumbnail(const DecodedImage& image) {
    auto fitted = fit_into(image, THUMBNAIL_BOX);
    if (!fitted)
        return fail("Failed to generate thumbnail: " + fitted.error());
    auto webp = encode_webp(fitted->has_value() ? **fitted : image, WEBP_QUALITY);
    if (!webp)
        return fail("Failed to generate thumbnail: " + webp.error());
    return std::move(webp).value();
}

namespace {

std::string small_rgba_header(std::uint32_t w, std::uint32_t h) {
    std::string out(SMALL_RGBA_HEADER + std::size_t(w) * h * 4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = char((w >> (8 * i)) & 0xff);
        out[4 + i] = char((h >> (8 * i)) & 0xff);
    }
    return out;
}

std::uint32_t proportional_height(std::uint32_t w, std::uint32_t width, std::uint32_t height) {
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(double(height) * double(w) / double(width))));
}

// A still WebP (every thumbnail the store makes) scaled by libwebp while it decodes, straight to
// RGBA: no whole-size pixels, and no libvips pipeline, whose set-up costs several times the
// decode of so small a picture. Nothing for an animated or unreadable file.
std::optional<std::string> small_rgba_of_webp(std::string_view bytes, std::uint32_t width) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK || config.input.has_animation ||
        config.input.width <= 0 || config.input.height <= 0)
        return std::nullopt;
    const auto iw = std::uint32_t(config.input.width), ih = std::uint32_t(config.input.height);
    // As the other formats: never wider than the picture fitted into the thumbnail's box.
    const std::uint32_t w = std::min(width, fit_size(iw, ih, THUMBNAIL_BOX).width);
    const std::uint32_t h = proportional_height(w, iw, ih);
    std::string out = small_rgba_header(w, h);
    config.options.use_scaling = w != iw || h != ih;
    config.options.scaled_width = int(w);
    config.options.scaled_height = int(h);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(out.data() + SMALL_RGBA_HEADER);
    config.output.u.RGBA.stride = int(w * 4);
    config.output.u.RGBA.size = std::size_t(w) * h * 4;
    const bool ok = WebPDecode(data, bytes.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!ok)
        return std::nullopt;
    return out;
}

// Each target pixel the alpha-weighted mean of the source pixels under it: the usual way down
// by several times, where a filter's few taps would skip most of the picture.
void area_mean_rgba(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                    std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * sh / h);
        const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * sh / h));
        for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
            const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * sw / w);
            const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * sw / w));
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint32_t yy = y0; yy < y1; ++yy) {
                const std::uint8_t* p = src + (std::size_t(yy) * sw + x0) * 4;
                for (std::uint32_t xx = x0; xx < x1; ++xx, p += 4) {
                    r += std::uint64_t(p[0]) * p[3], g += std::uint64_t(p[1]) * p[3],
                        b += std::uint64_t(p[2]) * p[3];
                    a += p[3];
                }
            }
            const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
            if (a == 0) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
                continue;
            }
            dst[0] = std::uint8_t((r + a / 2) / a), dst[1] = std::uint8_t((g + a / 2) / a),
            dst[2] = std::uint8_t((b + a / 2) / a);
            dst[3] = std::uint8_t((a + n / 2) / n);
        }
    }
}

} // namespace

Result<std::string> small_rgba(std::string_view bytes, std::uint64_t asked) {
    if (asked == 0 || asked > SMALL_RGBA_MAX_WIDTH)
        return fail("Invalid small image width: " + std::to_string(asked));
    const auto width = std::uint32_t(asked);
    if (sniff_format(bytes) == ImageFormat::WebP)
        if (auto out = small_rgba_of_webp(bytes, width))
            return std::move(*out);
    // A thumbnail fits the box as it is; anything larger named as one is decoded reduced.
    auto fitted = decode_fitted(bytes, THUMBNAIL_BOX);
    if (!fitted)
        return fail(fitted.error());
    const DecodedImage& image = fitted->image;
    const std::uint32_t w = std::min(width, image.width);
    const std::uint32_t h = proportional_height(w, image.width, image.height);
    std::string out = small_rgba_header(w, h);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + SMALL_RGBA_HEADER);
    if (w == image.width && h == image.height) {
        any_to8(image, dst, 4);
        return out;
    }
    std::vector<std::uint8_t> rgba(std::size_t(image.width) * image.height * 4);
    any_to8(image, rgba.data(), 4);
    area_mean_rgba(rgba.data(), image.width, image.height, dst, w, h);
    return out;
}

} // namespace tobrel::images
