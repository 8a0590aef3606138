#pragma once
// Standard base64 (RFC 4648, section 4) read strictly: the alphabet with "+" and "/", a final
// group filled up with "=", the spare low bits of the last character zero, and nothing else (no
// white space, no line breaks). Lenient decoders accept texts that no encoder writes, so two
// different texts could name the same bytes.
#include "core/result.h"

#include <string>
#include <string_view>

namespace tobrel {

// The decoded bytes, or why the text is refused ("Invalid padding", "Invalid symbol 32, offset 4.").
Result<std::string> decode_base64(std::string_view in);

} // namespace tobrel
