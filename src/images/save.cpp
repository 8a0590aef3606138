#include "core/allocator.h"
#include "core/ascii.h"
#include "core/atomic_write.h"
#include "core/base64.h"
#include "core/fd_read.h"
#include "images/codec.h"
#include "images/orientation.h"
#include "images/store.h"
#include "images/svg.h"
#include "storage/store.h"
#include "json/json.h"

#include <cstdio>
#include <future>

namespace tobrel::images {
namespace fs = std::filesystem;

namespace {

std::string mib_text(std::uint64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(bytes) / 1048576.0);
    return buf;
}

std::string too_big(std::uint64_t bytes) {
    return "File size (" + mib_text(bytes) + " MB) exceeds maximum allowed size (50 MB)";
}

std::optional<std::string> header(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (const auto& [k, v] : headers) {
        if (!ascii::equal_ignoring_case(k, name))
            continue;
        for (unsigned char c : v)
            if (c != '\t' && (c < 0x20 || c > 0x7e))
                return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// The extension a picture kept as it arrived is stored under, named by its content: formats the
// webview shows as they are and the store's names allow. The others are re-encoded to PNG for
// storage, since a stored file the webview cannot display would be a broken picture on the board.
std::optional<std::string_view> kept_extension(ImageFormat f) {
    switch (f) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Jpeg:
        return "jpg";
    case ImageFormat::Gif:
        return "gif";
    case ImageFormat::WebP:
        return "webp";
    case ImageFormat::Bmp:
        return "bmp";
    default:
        return std::nullopt;
    }
}

Result<std::optional<FileStamp>> write_in(const fs::path& dir, const std::string& name,
                                          std::string_view bytes, const char* what) {
    auto path = image_file_path(dir, name);
    if (!path)
        return fail(path.error());
    // Inside the images folder as it was when opened, so one swapped for a link meanwhile is
    // never written through.
    const NoFollowFolder folder(dir);
    if (folder.fd < 0)
        return fail(std::string(what) + folder.failure(dir, "images"));
    // Through a temporary file and a rename: a crash or a full disk never leaves a truncated
    // image under a valid name.
    auto w = atomic_write_at(folder.fd, path->filename().string(), bytes);
    if (!w)
        return fail(std::string(what) + std::string(write_failure_cause(w.error())));
    return *w;
}

} // namespace

Result<SaveImageRequest> read_save_image_raw(std::string body,
                                             const std::map<std::string, std::string>& headers) {
    SaveImageRequest r;
    auto id = header(headers, "x-image-id");
    if (!id || id->empty())
        return fail("Missing or empty x-image-id header");
    if (body.size() > MAX_IMAGE_BYTES)
        return fail(too_big(body.size()));
    r.id = *id;
    r.format = header(headers, "x-image-format");
    auto bg = header(headers, "x-background-conversion");
    r.background = bg && *bg == "true";
    r.bytes = std::move(body);
    return r;
}

Result<SaveImageRequest> read_save_image_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return fail("save_image JSON body must be an object");
    const json::Value& v = *parsed;
    const json::Value* id = v.find("imageId");
    if (!id || !id->is_string() || id->as_string().empty())
        return fail("Missing or empty imageId in save_image JSON body");
    const json::Value* data = v.find("data");
    if (!data || !data->is_string())
        return fail("Missing base64 `data` in save_image JSON body");
    const std::string& b64 = data->as_string();
    std::uint64_t pads = 0;
    for (std::size_t i = b64.size(); i > 0 && pads < 2 && b64[i - 1] == '='; --i)
        ++pads;
    const std::uint64_t whole = (b64.size() / 4) * 3;
    const std::uint64_t estimate = whole > pads ? whole - pads : 0;
    if (estimate > MAX_IMAGE_BYTES)
        return fail("Encoded image data (" + mib_text(estimate) +
                    " MB once decoded) exceeds maximum allowed size (50 MB)");
    auto bytes = decode_base64(b64);
    if (!bytes)
        return fail("Invalid base64 image data: " + bytes.error());
    if (bytes->empty())
        return fail("Decoded image data is empty");
    SaveImageRequest r;
    r.id = id->as_string();
    r.bytes = std::move(bytes).value();
    if (const json::Value* f = v.find("imageFormat"); f && f->is_string())
        r.format = f->as_string();
    if (const json::Value* b = v.find("backgroundConversion"); b && b->is_bool())
        r.background = b->as_bool();
    return r;
}

Result<ProcessResult> process_image_blocking(const std::string& id, const std::string& bytes,
                                             const fs::path& dir, bool convert, bool background,
                                             const SvgSupport& svg) {
    std::uint64_t generation;
    {
        std::lock_guard lock(detail::id_lock(id));
        generation = detail::next_save_generation(id);
    }
    ProcessResult out;
    out.id = id;
    if (svg.is_svg && svg.sanitize && svg.is_svg(bytes)) {
        auto clean = svg.sanitize(bytes);
        if (!clean)
            return fail(clean.error());
        Size size = svg_intrinsic_size(*clean);
        out.path = id + ".svg";
        auto w = write_in(dir, out.path, *clean, "Failed to write SVG file: ");
        if (!w)
            return fail(w.error());
        out.width = size.width, out.height = size.height;
        return out;
    }

    auto format = sniff_format(bytes);
    if (!format)
        return fail("Failed to detect image format: The image format could not be determined");
    auto fitted = decode_fitted(bytes, STORED_BOX);
    if (!fitted)
        return fail(fitted.error());
    // The orientation tag is applied here, once: the stored pixels, the reported size and the
    // thumbnail are upright, and no reader later turns them again. The fit does not depend on it
    // (the longer side stays the longer side), so it is applied to the fitted picture.
    const int orientation = exif_orientation(bytes);
    const bool turned = orientation >= 2 && orientation <= 8;
    if (turned)
        fitted->image = apply_orientation(std::move(fitted->image), orientation);
    const bool downscaled = fitted->downscaled;
    const DecodedImage& stored = fitted->image;
    // The thumbnail is made from the stored picture on a second thread while the stored file is
    // encoded and written; the files are written in the same order, and failures answered in the
    // same order, as one after the other. (Without a thread to spare it runs when it is asked for.)
    auto thumb_made =
        std::async(std::launch::async | std::launch::deferred, [&stored] { return make_thumbnail(stored); });
    // A turned picture is stored from its pixels as a downscaled one is: the received bytes would
    // carry the tag that was already applied.
    const auto kept_ext = kept_extension(*format);
    const bool keep_bytes = !downscaled && !turned && kept_ext && (!convert || background);

    std::string data;
    std::string ext;
    if (keep_bytes) {
        data = bytes, ext = *kept_ext;
    } else if (convert && !background) {
        auto webp = encode_webp(stored, WEBP_QUALITY);
        if (!webp)
            return fail(webp.error());
        data = std::move(webp).value(), ext = "webp";
    } else {
        // PNG cannot hold floating-point samples; such images are stored with 16-bit samples.
        auto png =
            sample_bytes(stored.layout) == 4 ? encode_png(to_integer_samples(stored)) : encode_png(stored);
        if (!png)
            return fail(png.error());
        data = std::move(png).value(), ext = "png";
    }
    out.path = id + "." + ext;
    auto w = write_in(dir, out.path, data, "Failed to write image file: ");
    if (!w)
        return fail(w.error());

    auto thumb = thumb_made.get();
    if (!thumb)
        return fail(thumb.error());
    const std::string thumb_name = id + "_thumb.webp";
    auto tw = write_in(dir, thumb_name, *thumb, "Failed to write thumbnail file: ");
    if (!tw)
        return fail(tw.error());

    out.thumbnail_path = thumb_name;
    out.width = stored.width, out.height = stored.height;
    if (convert && background) {
        out.pending_optimization = true;
        out.job = ConversionJob{id, out.path, std::move(data), dir, generation};
    }
    return out;
}

SvgSupport default_svg_support() {
    return SvgSupport{is_svg, sanitize_svg};
}

std::string save_image_reply(const ProcessResult& r) {
    std::string text;
    json::Writer w(text);
    write_save_image_reply(w, r);
    return text;
}

void write_save_image_reply(json::Writer& w, const ProcessResult& r) {
    w.begin_object();
    w.key("id"), w.string(r.id);
    w.key("path"), w.string(r.path);
    w.key("width"), w.integer(std::uint64_t(r.width));
    w.key("height"), w.integer(std::uint64_t(r.height));
    if (r.thumbnail_path)
        w.key("thumbnail_path"), w.string(*r.thumbnail_path);
    if (r.pending_optimization)
        w.key("pending_optimization"), w.boolean(*r.pending_optimization);
    w.end_object();
}

Result<ProcessResult> save_image(const SaveImageRequest& request, const ImageStore& store) {
    const allocator::HeavyWork work;
    if (auto v = validate_image_id(request.id); !v)
        return fail(v.error());
    if (request.bytes.size() > MAX_IMAGE_BYTES)
        return fail(too_big(request.bytes.size()));
    // The gate is held from resolving the folder to the last write, so a data move never copies
    // the folder while this writes into it (nested resolutions on this thread do not wait).
    const auto hold = storage::hold_data_areas();
    auto dir = store.images_dir();
    if (!dir)
        return fail(dir.error());
    const bool convert = request.format && *request.format == "webp";
    const bool background = convert && request.background.value_or(false);
    auto result = process_image_blocking(request.id, request.bytes, *dir, convert, background, store.svg);
    if (!result)
        return fail(result.error());
    if (result->job) {
        ConversionQueue& queue = store.queue ? *store.queue : conversion_queue();
        schedule_background_conversion(std::move(*result->job), queue, store.events);
        result->job.reset();
    }
    return result;
}

} // namespace tobrel::images
