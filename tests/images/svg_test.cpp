// Golden table for the SVG sanitiser (input -> exact output, or the error's prefix) and the
// detector's table.
#include <gtest/gtest.h>

#include "images/svg.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

using tobrel::images::is_svg;
using tobrel::images::sanitize_svg;

namespace {

// Feeds small documents through sanitize_svg and compares the results with text written out by
// hand. The table behind golden() serves two tests: one checks output or error row by row, the
// other sends each successful output through the sanitiser again and expects no change. Separate
// tests cover what is_svg accepts, the limit on elements drawn through use references, and a JSON
// table of style values that is tried on filter_svg_style directly and then inside an attribute
// and a style element.
struct Golden {
    // Printed when a check fails, and the only thing that tells which row it was, since the rows
    // run in one loop.
    const char* what;
    std::string in;
    std::string out; // exact output, or the error text's prefix when `error`
    // Defaults to false, so a row that expects success gives just three values.
    bool error = false;
};

const std::vector<Golden>& golden() {
    // Built on the first call and then shared, so the returned reference stays valid for both
    // tests. The raw strings use the delimiter ~ because style values such as expression(a(b)) put
    // a closing parenthesis right before a quote, which would end a plain raw string early. Rows
    // that need escapes for line ends or single bytes use ordinary literals.
    static const std::vector<Golden> table = {
        {"script removed with its content, sibling kept",
         R"~(<svg><script>alert(1)<b>x</b></script><rect width="1"/></svg>)~",
         R"~(<svg><rect width="1"/></svg>)~"},
        {"event attribute dropped, width kept", R"~(<svg onload="alert(1)" width="10" ONLOAD='x'></svg>)~",
         R"~(<svg width="10"></svg>)~"},
        {"element case ignored, attribute case kept", R"~(<SVG VIEWBOX="0 0 1 1" viewBox="0 0 2 2"></SVG>)~",
         R"~(<SVG viewBox="0 0 2 2"></SVG>)~"},
        {"prefixed root dropped with its content",
         R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"><svg:rect/><rect/></svg:svg>)~", ""},
        {"link element dropped with its content, later sibling kept",
         R"~(<svg><a href="https://x"><rect id="in"/></a><rect id="after"/></svg>)~",
         R"~(<svg><rect id="after"/></svg>)~"},
        {"web href dropped", R"~(<svg><image href="https://evil.example/x.png" width="5"/></svg>)~",
         R"~(<svg><image width="5"/></svg>)~"},
        {"data address kept untrimmed, any case", "<svg><image href=\"  DATA:IMAGE/PNG;base64,AAAA\"/></svg>",
         "<svg><image href=\"  DATA:IMAGE/PNG;base64,AAAA\"/></svg>"},
        {"same-document link kept, svg data address dropped",
         R"~(<svg><use xlink:href="#a"/><image href="data:image/svg+xml;base64,PHN2Zz4="/><use href="  "/></svg>)~",
         R"~(<svg><use xlink:href="#a"/><image/><use/></svg>)~"},
        {"data address media type matched exactly",
         R"~(<svg><image href="data:image/png+svg+xml,PHN2Zz4="/><image href="data:image/pngx;base64,AA"/><image href="data:image/gif,AA"/></svg>)~",
         R"~(<svg><image/><image/><image href="data:image/gif,AA"/></svg>)~"},
        {"link judged after references are decoded",
         R"~(<svg><image href="&#106;avascript:alert(1)"/><use href="&#35;a"/></svg>)~",
         R"~(<svg><image/><use href="#a"/></svg>)~"},
        {"style url removed", R"~(<svg style="fill:red;background:url(a.png);color:blue"/>)~",
         R"~(<svg style="fill:red;background:;color:blue"/>)~"},
        {"style expression with nested parentheses", R"~(<svg style="width:expression(a(b))"/>)~",
         R"~(<svg style="width:"/>)~"},
        {"style binding up to the semicolon", R"~(<svg style="x:-MOZ-BINDING:go();y:1"/>)~",
         R"~(<svg style="x:;y:1"/>)~"},
        {"style javascript up to the semicolon", R"~(<svg style="a:JavaScript:evil;b:2"/>)~",
         R"~(<svg style="a:;b:2"/>)~"},
        {"style ending right after url( is written empty", R"~(<svg style="url("/>)~",
         R"~(<svg style=""/>)~"},
        {"style CSS escapes are resolved before filtering",
         R"~(<svg style="a:u\72l(http://x);b:\75 rl(y);c:d"/>)~", R"~(<svg style="a:;b:;c:d"/>)~"},
        {"style removal cannot join text into a new url(", R"~(<svg style="uurl()rl(http://x)"/>)~",
         R"~(<svg style=""/>)~"},
        {"style escaped backslash cannot rebuild an escape", R"~(<svg style="a:\\75rl(x)"/>)~",
         R"~(<svg style="a:75rl(x)"/>)~"},
        {"style image-set removed", R"~(<svg style="b:image-set(&quot;x.png&quot; 1x);c:1"/>)~",
         R"~(<svg style="b:;c:1"/>)~"},
        {"style references decoded before filtering", R"~(<svg style="b:&#117;rl(x);c:1"/>)~",
         R"~(<svg style="b:;c:1"/>)~"},
        {"presentation url to the same document kept",
         R"~(<svg><rect fill="url(#grad)" mask="url( '#m' )"/></svg>)~",
         R"~(<svg><rect fill="url(#grad)" mask="url( &apos;#m&apos; )"/></svg>)~"},
        {"presentation url elsewhere removed",
         R"~(<svg><rect fill="url(https://t.example/p) red" filter="URL(x.svg#f)" stroke="\75rl(//x)"/></svg>)~",
         R"~(<svg><rect fill=" red" filter="" stroke=""/></svg>)~"},
        {"text references decoded and escaped once",
         "<svg><text>AT&amp;T &lt;3 &#169; &#x41; a &amp; b</text></svg>",
         "<svg><text>AT&amp;T &lt;3 \u00a9 A a &amp; b</text></svg>"},
        {"declared entities are never expanded",
         "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x \"<script>a</script>\">]><svg>&x;y</svg>",
         "<?xml version=\"1.0\"?><svg>y</svg>"},
        {"attribute values escaped once",
         R"~(<svg><text font-family="&quot;Open Sans&quot;" x='a"b'>1</text></svg>)~",
         R"~(<svg><text font-family="&quot;Open Sans&quot;" x="a&quot;b">1</text></svg>)~"},
        {"gt and quotes in text escaped", "<svg>a>b \"c\" 'd'</svg>",
         "<svg>a&gt;b &quot;c&quot; &apos;d&apos;</svg>"},
        {"CDATA written as escaped text", "<svg><text><![CDATA[1<2 & <script>]]></text></svg>",
         "<svg><text>1&lt;2 &amp; &lt;script&gt;</text></svg>"},
        {"declaration kept, stylesheet instruction, comments and doctype dropped",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet href=\"a.css\"?><!-- c -- d -->"
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\" [<!ENTITY a \"]>\">]>\n<svg/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<svg/>"},
        {"byte-order mark skipped", "\xEF\xBB\xBF<svg/>", "<svg/>"},
        {"unclosed elements at the end are accepted", "<svg><g>", "<svg><g>"},
        {"duplicate attribute written twice", R"~(<svg id="a" id="b"/>)~", R"~(<svg id="a" id="b"/>)~"},
        {"malformed attributes skipped", R"~(<svg hidden width=5 height="3" x = 'y' ></svg >)~",
         R"~(<svg height="3" x="y"></svg>)~"},
        {"disallowed empty element leaves the depth alone", R"~(<svg><foreignObject/><rect/></svg>)~",
         R"~(<svg><rect/></svg>)~"},
        {"nested disallowed content dropped up to the matching end",
         R"~(<svg><metadata><g><rect/></g>body{}</metadata><circle r="1"/></svg>)~",
         R"~(<svg><circle r="1"/></svg>)~"},
        // Drawing programs write colours and gradients into style attributes and sheets: both
        // are kept, their values filtered by the one style filter (its own table is shared with
        // the page's sanitiser).
        {"style colours kept", R"~(<svg><rect style="fill:#336699;stroke:#000"/></svg>)~",
         R"~(<svg><rect style="fill:#336699;stroke:#000"/></svg>)~"},
        {"style gradient by reference kept",
         R"~(<svg><linearGradient id="g"/><rect style="fill:url(#g);stroke:url(https://x/#g)"/></svg>)~",
         R"~(<svg><linearGradient id="g"/><rect style="fill:url(#g);stroke:"/></svg>)~"},
        {"class colours from a sheet kept, a selector's > escaped once",
         R"~(<svg><style type="text/css">.st0{fill:#E30613} g > .a{fill:url(#g)}</style><rect class="st0"/></svg>)~",
         R"~(<svg><style type="text/css">.st0{fill:#E30613} g &gt; .a{fill:url(#g)}</style><rect class="st0"/></svg>)~"},
        {"markers, patterns, text on a path and filter primitives kept, a picture-loading one dropped",
         R"~(<svg><marker id="m" refX="1" refY="2" orient="auto" markerWidth="3"/><pattern id="p" patternUnits="userSpaceOnUse"/><text><textPath href="#c" startOffset="5">t</textPath></text><filter id="f" filterUnits="userSpaceOnUse"><feColorMatrix type="saturate" values="0"/><feComponentTransfer><feFuncR type="linear" slope="2"/></feComponentTransfer><feTurbulence baseFrequency="0.1" numOctaves="2"/><feDiffuseLighting lighting-color="#fff" surfaceScale="2"><feDistantLight azimuth="45" elevation="30"/></feDiffuseLighting><feImage href="https://x/a.png"/><feComposite operator="arithmetic" k1="1"/></filter></svg>)~",
         R"~(<svg><marker id="m" refX="1" refY="2" orient="auto" markerWidth="3"/><pattern id="p" patternUnits="userSpaceOnUse"/><text><textPath href="#c" startOffset="5">t</textPath></text><filter id="f" filterUnits="userSpaceOnUse"><feColorMatrix type="saturate" values="0"/><feComponentTransfer><feFuncR type="linear" slope="2"/></feComponentTransfer><feTurbulence baseFrequency="0.1" numOctaves="2"/><feDiffuseLighting lighting-color="#fff" surfaceScale="2"><feDistantLight azimuth="45" elevation="30"/></feDiffuseLighting><feComposite operator="arithmetic" k1="1"/></filter></svg>)~"},
        {"a sheet in CDATA kept as text", R"~(<svg><style><![CDATA[.a{fill:red}]]></style></svg>)~",
         R"~(<svg><style>.a{fill:red}</style></svg>)~"},
        {"a sheet's imports and addresses left out",
         R"~(<svg><style>@import url(x.css);@import "y.css";.a{background:url(http://x/y.png)}</style></svg>)~",
         R"~(<svg><style>;;.a{background:}</style></svg>)~"},
        {"a sheet's pattern split by a comment or a CDATA boundary is seen whole",
         R"~(<svg><style>.a{b:ur<!-- x -->l(http://x)}.c{d:ur<![CDATA[l(]]>http://y)}</style></svg>)~",
         R"~(<svg><style>.a{b:}.c{d:}</style></svg>)~"},
        {"a sheet's references decoded before filtering",
         R"~(<svg><style>.a{b:&#117;rl(http://x)}</style></svg>)~", R"~(<svg><style>.a{b:}</style></svg>)~"},
        {"elements inside a sheet dropped with their text",
         R"~(<svg><style>a{}<rect/><g>url(</g>b{}</style><circle/></svg>)~",
         R"~(<svg><style>a{}b{}</style><circle/></svg>)~"},
        {"a sheet open at the end is filtered", R"~(<svg><style>a{b:url(x)})~", R"~(<svg><style>a{b:})~"},
        {"white space and text outside the root kept", " <svg>\n</svg> t", " <svg>\n</svg> t"},
        {"empty input", "", ""},
        {"only a comment", "<!-- just -- a comment -->", ""},
        {"mismatched end tag", "<svg><g></svg>", "XML parse error: ", true},
        {"end tag with nothing open", "</svg>", "XML parse error: ", true},
        {"unterminated comment", "<svg><!-- x", "XML parse error: ", true},
        {"unterminated CDATA", "<svg><![CDATA[x", "XML parse error: ", true},
        {"bare ampersand in text", "<svg>a & b</svg>", "XML parse error: ", true},
        {"unclosed tag", "<svg width=\"1\"", "XML parse error: ", true},
        {"invalid character reference", "<svg>&#0;</svg>", "XML parse error: ", true},
        {"not UTF-8", "<svg>\xff</svg>", "SVG data is not valid UTF-8", true},
    };
    return table;
}

} // namespace

TEST(SvgSanitiser, GoldenTable) {
    // A failed ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT lets
    // the loop go on.
    for (const Golden& g : golden()) {
        auto got = sanitize_svg(g.in);
        if (g.error) {
            // The output is streamed only when the assertion fails, which is exactly when there is
            // a value to read.
            ASSERT_FALSE(got.ok()) << g.what << ": " << *got;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(got.error().rfind(g.out, 0), 0u) << g.what << ": " << got.error();
            // A trailing space in the expected text marks it as a mere prefix. "XML parse error: "
            // must therefore be followed by a reason, while "SVG data is not valid UTF-8" has to
            // match in full. An error row needs a non-empty text, because back() has no meaning on
            // an empty string.
            if (g.out.back() == ' ')
                EXPECT_GT(got.error().size(), g.out.size()) << g.what << ": the reader's reason is missing";
            else
                EXPECT_EQ(got.error(), g.out) << g.what;
        } else {
            ASSERT_TRUE(got.ok()) << g.what << ": " << got.error();
            EXPECT_EQ(*got, g.out) << g.what;
        }
    }
}

// Reuses the golden inputs, so a new row is covered here without further work. For example, the
// style a:\\75rl(x) is written as a:75rl(x), and the second pass must find no escape left in it
// that could turn into url(.
TEST(SvgSanitiser, OutputIsAFixedPoint) {
    // What the sanitiser writes passes through it unchanged, so no decoding round can uncover more.
    for (const Golden& g : golden()) {
        auto once = sanitize_svg(g.in);
        // Rows that expect an error have no output to send round again; GoldenTable checks their
        // messages.
        if (!once.ok())
            continue;
        auto twice = sanitize_svg(*once);
        // A refusal here would mean the sanitiser writes something it cannot read back itself.
        ASSERT_TRUE(twice.ok()) << g.what << ": " << twice.error();
        EXPECT_EQ(*twice, *once) << g.what;
    }
}

// The rows fix how much may come before the root. White space, including a no-break space, is
// skipped, and a comment or DOCTYPE is accepted after a complete XML declaration. A comment with
// no declaration before it, a declaration that never closes, and bytes that are not UTF-8 all give
// false.
TEST(SvgDetector, Table) {
    struct Case {
        std::string bytes;
        bool svg;
    } cases[] = {
        {"<svg/>", true},
        {" \n\t\u00a0<svg>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE svg><svg/>", true},
        {"<?xml version=\"1.0\"?>\n<!-- c --><svg/>", true},
        {"<?xml version=\"1.0\"?><html/>", false},
        {"<?xml version=\"1.0\"<svg", false},
        {"<!-- c --><svg/>", false},
        {"  <sv", false},
        {"<svg\xff", false},
        {"", false},
        {"\x89PNG\r\n\x1a\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_svg(c.bytes), c.svg) << c.bytes;
}

TEST(SvgSanitizer, NestedUseExpansionIsBounded) {
    // Six levels of ten uses each: a million drawn copies from under two kilobytes.
    std::string bomb =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><g id="a0"><rect width="1" height="1"/></g>)";
    // Each level is a group of ten references to the group below, so a1 draws the rect of a0 10
    // times, a2 100 times and a6 1,000,000 times. The text grows by only 245 bytes a level: ten
    // uses of 23 bytes and 15 for the group's own tags.
    for (int level = 1; level <= 6; ++level) {
        bomb += "<g id=\"a" + std::to_string(level) + "\">";
        for (int k = 0; k < 10; ++k)
            bomb += "<use xlink:href=\"#a" + std::to_string(level - 1) + "\"/>";
        bomb += "</g>";
    }
    // Draws the top group once, which sets off the whole chain.
    bomb += R"(</defs><use href="#a6"/></svg>)";
    // Holds the premise of the test: the input itself is small, and only what it would draw is
    // large.
    ASSERT_LT(bomb.size(), 2000u);
    auto refused = sanitize_svg(bomb);
    ASSERT_FALSE(refused.ok());
    // The limit is spelled out in this text, so changing it or the wording means changing this
    // line too.
    EXPECT_EQ(refused.error(),
              "SVG draws too many copies: its <use> references would expand to more than 100000 elements");

    struct Row {
        const char* name;
        std::string svg;
        // The expected use_copies result, with two special readings in the loop below. A value
        // above MAX_SVG_USE_COPIES means the document must be refused, and zero means it must pass
        // without its count being compared.
        std::uint64_t copies;
    };
    // A count takes in the referenced element and its content: two uses of a group holding one
    // rect give 2 * 2 = 4, and the space before #a in the second link makes no difference. The
    // cycle has no finite count, so its row holds a number far above the limit. The generated row
    // must stay last, because the closing check picks it with rows.back().
    const std::vector<Row> rows = {
        {"no use", R"(<svg><g id="a"><rect/></g></svg>)", 0},
        {"two uses of a two-element group",
         R"(<svg><g id="a"><rect/></g><use href="#a"/><use xlink:href=" #a"/></svg>)", 4},
        {"use of a missing id", R"(<svg><use href="#nope"/></svg>)", 0},
        {"a cycle", R"(<svg><g id="a"><use href="#b"/></g><g id="b"><use href="#a"/></g></svg>)",
         std::uint64_t(1) << 62},
        {"four levels of ten",
         [] {
             // The same nesting as the large document above but two levels shallower, with no defs
             // and no use outside the groups. The ten uses in a4 reach a0 10 * 10 * 10 * 10 =
             // 10,000 times, and its group and rect both count, which is why the closing check
             // expects more than 10,000.
             std::string s = R"(<svg><g id="a0"><rect/></g>)";
             for (int l = 1; l <= 4; ++l) {
                 s += "<g id=\"a" + std::to_string(l) + "\">";
                 for (int k = 0; k < 10; ++k)
                     s += "<use href=\"#a" + std::to_string(l - 1) + "\"/>";
                 s += "</g>";
             }
             return s + "</svg>";
         }(),
         0},
    };
    for (const Row& r : rows) {
        auto clean = sanitize_svg(r.svg);
        if (r.copies > tobrel::images::MAX_SVG_USE_COPIES) {
            // Only the refusal matters here; its exact message is checked once, on the larger
            // document above.
            EXPECT_FALSE(clean.ok()) << r.name;
            continue;
        }
        ASSERT_TRUE(clean.ok()) << r.name << ": " << clean.error();
        // Counts on the sanitised text, so the references must also have survived the sanitiser
        // for the number to match.
        if (r.copies)
            EXPECT_EQ(tobrel::images::use_copies(*clean), r.copies) << r.name;
    }
    // Under the limit a document passes unchanged: four levels of ten stay well below it.
    EXPECT_GT(tobrel::images::use_copies(*sanitize_svg(rows.back().svg)), 10'000u);
}

TEST(SvgSanitiser, StyleValuesAsThePageKeepsThem) {
    // The same table runs against the page's sanitiser, so the two halves keep the same styles.
    const auto table = nlohmann::json::parse(
        tobrel::testing::read_file(tobrel::testing::fixtures_dir() / "svg_style_values.json"));
    // Without a minimum, a fixture with an empty list would run no cases and still pass.
    ASSERT_GE(table["cases"].size(), 20u);
    for (const auto& c : table["cases"]) {
        const std::string in = c["in"].get<std::string>(), want = c["out"].get<std::string>();
        // Checks the filter alone first, so a failure here points at the filter, and one only
        // further down points at how markup is read or written around it.
        EXPECT_EQ(tobrel::images::filter_svg_style(in), want) << c["what"].get<std::string>();
        // In an attribute and in a sheet alike.
        auto escape = [](const std::string& text) {
            std::string out;
            // Goes through the text once, character by character, so the ampersand of a reference
            // just written is not escaped again: a&" becomes a&amp;&quot;. Bytes of multi-byte
            // UTF-8 characters match none of the five cases and pass through unchanged.
            for (char ch : text)
                out += ch == '"'    ? std::string("&quot;")
                       : ch == '\'' ? std::string("&apos;")
                       : ch == '&'  ? std::string("&amp;")
                       : ch == '<'  ? std::string("&lt;")
                       : ch == '>'  ? std::string("&gt;")
                                    : std::string(1, ch);
            return out;
        };
        // The value has to be escaped first, since a bare quote would end the attribute and a bare
        // ampersand is a parse error. The sanitiser decodes the references before filtering, so
        // the filter sees the same text as in the direct call.
        auto attribute = sanitize_svg("<svg style=\"" + escape(in) + "\"/>");
        auto sheet = sanitize_svg("<svg><style>" + escape(in) + "</style></svg>");
        // Both results are read below, so both must hold a value; the message names the case but
        // not which of the two failed.
        ASSERT_TRUE(attribute.ok() && sheet.ok()) << c["what"].get<std::string>();
        // The sanitiser writes these same five characters as references in attributes and sheets
        // alike, so one escaped string serves both comparisons. An empty result still leaves the
        // style attribute and the style element in place, just with nothing in them.
        const std::string escaped = escape(want);
        EXPECT_EQ(*attribute, "<svg style=\"" + escaped + "\"/>") << c["what"].get<std::string>();
        EXPECT_EQ(*sheet, "<svg><style>" + escaped + "</style></svg>") << c["what"].get<std::string>();
    }
}
