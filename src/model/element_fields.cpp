/*
 * Stateless rules for two element fields, called by their JSON codecs while reading.
 */
#include "model/element_fields.h"

#include <cmath>
#include <limits>

namespace tobrel::model::detail {

bool is_roadmap_ref(std::string_view s) {
    // Three prefix characters plus 3 to 6 digits make 6 to 9: "RM-123" passes, "RM-12" has 5 and
    // fails.
    if (s.size() < 6 || s.size() > 9 || s.substr(0, 3) != "RM-")
        return false;
    for (char c : s.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::int64_t round_indent(double d) {
    const double r = std::round(d);
    // 2^63 is exact as a double; everything at or beyond it saturates.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

} // namespace tobrel::model::detail
