// The sanitiser on arbitrary bytes: it never crashes, and whatever it writes holds only allowed
// elements, no event attribute and no link outside the document or to a non-raster address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "images/svg.h"

namespace {

// The view need not end in a zero byte, so its length is passed to the print. The abort is what
// makes the fuzzer report the input, and callers rely on never returning from here.
[[noreturn]] void broken(const char* rule, std::string_view out) {
    std::fprintf(stderr, "invariant broken: %s\noutput: %.*s\n", rule, static_cast<int>(out.size()),
                 out.data());
    std::abort();
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Decodes the five entities the sanitiser writes (it writes no others).
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out.push_back(v[i]);
            continue;
        }
        // For "a&amp;b", i is 1 and semi is 5, so e is "amp".
        std::size_t semi = v.find(';', i);
        std::string_view e = v.substr(i + 1, semi - i - 1);
        // With only five entities possible, whatever is not one of the four named here is the
        // apostrophe.
        out.push_back(e == "amp" ? '&' : e == "lt" ? '<' : e == "gt" ? '>' : e == "quot" ? '"' : '\'');
        // The loop's own step then moves past the semicolon. Decoded text is not read again, so
        // "&amp;lt;" gives "&lt;" and not "<".
        i = semi;
    }
    return out;
}

// Every "<" in the output starts markup, because text and values are escaped; check each tag on
// its own, without the sanitiser's tokenizer.
void check(std::string_view out) {
    for (std::size_t i = out.find('<'); i != std::string_view::npos; i = out.find('<', i + 1)) {
        std::string_view rest = out.substr(i);
        // A declaration is accepted only at offset 0, and its content is not checked as a tag.
        if (rest.starts_with("<?xml")) {
            if (i != 0)
                broken("declaration not at the start", out);
            continue;
        }
        std::size_t end = out.find('>', i);
        if (end == std::string_view::npos)
            broken("unterminated tag", out);
        std::string_view tag = out.substr(i + 1, end - i - 1);
        bool closing = !tag.empty() && tag[0] == '/';
        if (closing)
            tag.remove_prefix(1);
        if (!tag.empty() && tag.back() == '/')
            tag.remove_suffix(1);
        // For "rect width="1"" the name ends at n = 4, and the attributes keep their leading
        // space.
        std::size_t n = 0;
        while (n < tag.size() && !space(tag[n]))
            ++n;
        if (!tobrel::images::is_allowed_svg_element(tag.substr(0, n)))
            broken("element outside the allow-list", out);
        std::string_view attrs = tag.substr(n);
        while (!attrs.empty()) {
            if (attrs[0] != ' ')
                broken("attribute not introduced by one space", out);
            std::size_t eq = attrs.find("=\"");
            // If no =" is left, eq + 2 wraps round to 1, so this search is still defined and the
            // test below reports the tag. That test also refuses attributes on a closing tag.
            std::size_t close = attrs.find('"', eq + 2);
            if (closing || eq == std::string_view::npos || close == std::string_view::npos)
                broken("malformed attribute", out);
            // In " width="1"", eq is 6 and close is 9: the name is the 5 characters from 1, the
            // value the one at 8.
            std::string_view name = attrs.substr(1, eq - 1);
            std::string value = unescape(attrs.substr(eq + 2, close - eq - 2));
            // The "on" test stands apart from the allow-list, so an event attribute fails even if
            // the list admits it.
            if (!tobrel::images::is_allowed_svg_attribute(name) || name.starts_with("on"))
                broken("attribute outside the allow-list", out);
            // The link is judged after decoding, as a reader of the document would see it.
            if ((name == "href" || name == "xlink:href") && !tobrel::images::is_allowed_svg_link(value))
                broken("link to an outside resource", out);
            attrs.remove_prefix(close + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)tobrel::images::is_svg(in);
    auto out = tobrel::images::sanitize_svg(in);
    // A refusal is a valid answer; only accepted output has rules to meet.
    if (out.ok()) {
        check(*out);
        // Cleaning the output again must change nothing, or the sanitiser would read its own text
        // differently from how it wrote it.
        auto again = tobrel::images::sanitize_svg(*out);
        if (!again.ok() || *again != *out)
            broken("output is not a fixed point", *out);
    }
    return 0;
}
