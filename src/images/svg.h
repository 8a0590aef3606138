#pragma once
// Telling SVG text from other bytes, and rewriting an SVG document so that only allow-listed
// elements and attributes survive, with links and style values filtered. Pure: no file, network
// or clock access, safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "images/codec.h"

namespace tobrel::images {

// True when the bytes are UTF-8 and, after a byte-order mark and leading white space, start with
// "<svg", or with an XML declaration followed somewhere by "<svg".
bool is_svg(std::string_view bytes);

// The rewritten document, or "SVG data is not valid UTF-8" / "XML parse error: {reason}".
Result<std::string> sanitize_svg(std::string_view bytes);

// At most this many element copies may a document's <use> references add (through nesting);
// above it the sanitiser refuses the document, which would otherwise keep a page drawing for
// minutes.
inline constexpr std::uint64_t MAX_SVG_USE_COPIES = 100'000;
// The copies a sanitised document's <use> references add when drawn; a cycle is unbounded.
std::uint64_t use_copies(std::string_view sanitized_svg);

// A `style` attribute's value or a `<style>` sheet as it is kept: url() only as url(#id); other
// url(), src(), image(), image-set() and expression() removed, "javascript:", "-moz-binding" and
// "@import" up to the next ";", comments removed. The page's sanitiser applies the same rules.
std::string filter_svg_style(std::string_view value);

// Whether an element name (ASCII case ignored, prefix included) is allowed.
bool is_allowed_svg_element(std::string_view name);
// Whether an attribute name (exact, case-sensitive) is allowed.
bool is_allowed_svg_attribute(std::string_view name);
// Whether a decoded link value passes: "#..." or an allowed raster data address.
bool is_allowed_svg_link(std::string_view value);

// The intrinsic size of an SVG document, read from its root tag's width and height or viewBox
// by plain text search (300 x 150 when neither gives one). Never fails.
Size svg_intrinsic_size(std::string_view svg);
std::optional<std::string> read_svg_attribute(std::string_view tag, std::string_view name);
std::optional<std::uint32_t> parse_svg_dimension(std::string_view tag, std::string_view name);

} // namespace tobrel::images
