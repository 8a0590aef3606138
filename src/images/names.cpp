/*
 * Decides which strings may serve as names of stored images and locates the images folder. The
 * name check is written out here, while the rules for ids, cloud keys and path confinement are
 * passed on to the security code. Deriving a WebP twin relies on the name check having passed
 * first.
 */
#include "images/names.h"

#include "core/atomic_write.h"
#include "security/image_names.h"
#include "security/validate.h"
#include "storage/data_area.h"

#include <array>

namespace tobrel::images {
namespace fs = std::filesystem;

namespace {

// Explicit ASCII ranges keep the answer independent of the locale, and bytes of non-ASCII
// characters are refused.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::array<std::string_view, 7> EXTENSIONS = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"};

// The accepted-name pattern written out by hand: a linear scan, no regex engine needed.
bool matches_image_name(std::string_view name) {
    // Everything after the first dot must equal an extension exactly, so "a.b.png" fails on
    // "b.png" and "a.PNG" fails on case. An accepted name therefore holds exactly one dot.
    auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    for (std::size_t i = 0; i < dot; ++i)
        if (!is_name_char(name[i]))
            return false;
    auto ext = name.substr(dot + 1);
    for (auto e : EXTENSIONS)
        if (ext == e)
            return true;
    return false;
}

} // namespace

Result<fs::path> images_dir_in(const fs::path& data_area) {
    std::error_code ec;
    // An area folder that already exists is not an error; `ec` is set when it cannot be created.
    fs::create_directories(data_area, ec);
    if (ec)
        return fail("Failed to create images directory: " + os_error_text(ec.value()));
    return storage::area_folder(data_area, "images", "Failed to create images directory: ");
}

Result<void> validate_image_path(std::string_view name) {
    if (name.empty())
        return fail("Image path cannot be empty");
    // These checks come before the pattern, which would refuse the same names, so that the caller
    // gets the more specific sentence.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return fail("Invalid image path: path separators not allowed");
    if (name.find('\0') != std::string_view::npos)
        return fail("Invalid image path: null bytes not allowed");
    if (!matches_image_name(name))
        return fail("Invalid image path format");
    // The pattern alone would admit stems made of "_" and "-", such as "__.png"; this asks for at
    // least one letter or digit.
    auto stem = name.substr(0, name.find('.'));
    bool any = false;
    for (char c : stem)
        any = any || is_alnum(c);
    if (!any)
        return fail("Image path must contain at least one alphanumeric character");
    return {};
}

bool is_cloud_storage_path(std::string_view s) {
    return security::is_cloud_storage_path(s);
}

std::optional<std::string> webp_twin_name(std::string_view name) {
    // Validation guarantees that the dot searched for next exists. "cat.png" gives "cat.webp".
    if (!validate_image_path(name))
        return std::nullopt;
    auto dot = name.find('.');
    if (name.substr(dot + 1) == "webp")
        return std::nullopt;
    return std::string(name.substr(0, dot)) + ".webp";
}

Result<void> validate_image_id(std::string_view id) {
    return security::validate_id(id, "image");
}

Result<fs::path> confine_path(const fs::path& base, const fs::path& target) {
    return security::confine_path(base, target);
}

Result<fs::path> image_file_path(const fs::path& images_dir, std::string_view name) {
    return security::confine_file(images_dir, name, "Image file");
}

Result<fs::path> images_dir() {
    auto area = storage::resolve_data_area();
    if (!area)
        return fail(area.error());
    return images_dir_in(area->root);
}

} // namespace tobrel::images
