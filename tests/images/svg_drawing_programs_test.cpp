// SVG files as drawing programs write them, through the detector and the sanitiser: each is taken
// for an SVG and keeps its drawing; an entity a DOCTYPE declares is never expanded.
#include <gtest/gtest.h>

#include "images/svg.h"

using tobrel::images::is_svg;
using tobrel::images::sanitize_svg;

namespace {

// Wraps one small drawing in the prologues and root attributes that drawing programs add, then
// checks that is_svg accepts the text and sanitize_svg succeeds on it. The strings below are
// joined into both the inputs and the expected output, so BODY is written the way the sanitiser
// writes markup, with double quotes and no space before the closing slash. The table test looks
// for pieces of the output, while the entity test compares the whole of it.
const std::string BODY = R"(<rect id="r" width="8" height="6" fill="#336699"/><circle cx="5" cy="5" r="2"/>)";
const std::string ROOT = R"(xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10")";
const std::string DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";
const std::string DOCTYPE_11 =
    R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)";
// Must stay below ROOT: strings at namespace scope in one source file are initialised in the order
// they are defined.
const std::string INKSCAPE_ROOT =
    R"(xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" )" +
    ROOT + R"( sodipodi:docname="drawing.svg" inkscape:version="1.2")";

} // namespace

TEST(SvgFromDrawingPrograms, DetectedAndSanitisedWithTheirDrawing) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"an XML declaration", DECL + "\n<svg " + ROOT + ">" + BODY + "</svg>"},
        {"the SVG 1.1 DOCTYPE", DECL + "\n" + DOCTYPE_11 + "\n<svg " + ROOT + ">" + BODY + "</svg>"},
        {"comments before the root",
         DECL + "\n<!-- Generator: a drawing program -->\n<svg " + ROOT + ">" + BODY + "</svg>"},
        {"a byte-order mark", "\xEF\xBB\xBF" + DECL + "\n<svg " + ROOT + ">" + BODY + "</svg>"},
        {"CRLF line ends",
         DECL + "\r\n" + DOCTYPE_11 + "\r\n<svg " + ROOT + ">\r\n  " + BODY + "\r\n</svg>\r\n"},
        {"sodipodi: and inkscape: namespaces",
         DECL + "\n<svg " + INKSCAPE_ROOT +
             R"(><sodipodi:namedview id="nv" inkscape:zoom="1"/><g inkscape:label="Layer 1">)" + BODY +
             "</g></svg>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(is_svg(c.text));
        auto out = sanitize_svg(c.text);
        // The checks below read the result through out, so a refusal has to end the test here.
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_NE(out->find(R"(<rect id="r" width="8" height="6" fill="#336699"/>)"), std::string::npos)
            << *out;
        EXPECT_NE(out->find("<circle"), std::string::npos) << *out;
        EXPECT_EQ(out->find("DOCTYPE"), std::string::npos) << *out;
        // Only the last case carries this element; its g wrapper shows that content beside it
        // survives.
        EXPECT_EQ(out->find("sodipodi:namedview"), std::string::npos) << *out;
    }
}

// The DOCTYPE goes with its internal subset, and a reference to an entity it declared expands to
// nothing.
TEST(SvgFromDrawingPrograms, AnEntityDeclaredInTheDoctypeIsNeverExpanded) {
    const std::string text =
        R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e "<script>x</script>">]><svg )" + ROOT + ">&e;" +
        BODY + "</svg>";
    EXPECT_TRUE(is_svg(text));
    auto out = sanitize_svg(text);
    ASSERT_TRUE(out.ok()) << out.error();
    // With BODY placed right after the reference, any expansion would show up between the root tag
    // and the rect.
    EXPECT_EQ(*out, R"(<?xml version="1.0"?><svg )" + ROOT + ">" + BODY + "</svg>");
}
