#pragma once
// Telling SVG text from other bytes, and rewriting an SVG document so that only allow-listed
// elements and attributes survive, with links and style values filtered. Pure: no file, network
// or clock access, safe on any thread.
#include <string>
#include <string_view>

#include "core/result.h"

namespace tobrel::images {

// True when the bytes are UTF-8 and, after leading white space, start with "<svg", or with an
// XML declaration followed somewhere by "<svg".
bool is_svg(std::string_view bytes);

// The rewritten document, or "SVG data is not valid UTF-8" / "XML parse error: {reason}".
Result<std::string> sanitize_svg(std::string_view bytes);

// Whether an element name (ASCII case ignored, prefix included) is allowed.
bool is_allowed_svg_element(std::string_view name);
// Whether an attribute name (exact, case-sensitive) is allowed.
bool is_allowed_svg_attribute(std::string_view name);
// Whether a decoded link value passes: "#..." or an allowed raster data address.
bool is_allowed_svg_link(std::string_view value);

} // namespace tobrel::images
