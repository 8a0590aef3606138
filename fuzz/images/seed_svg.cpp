// Writes a seed corpus for fuzz_svg into the directory argv[1]: documents built from the
// allow-lists and from the hostile constructs the sanitiser must remove.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Without a directory argument nothing is written.
    if (argc < 2)
        return 2;
    std::filesystem::path dir = argv[1];
    // An existing directory is accepted, so a second run overwrites the seeds of the same names.
    std::filesystem::create_directories(dir);
    // Order matters, because the parts are also joined into one document: the declaration comes
    // first, the svg element opens before its content, and the closing tags come last.
    // Neighbouring literals with no comma between them form one part.
    const std::vector<std::string> parts = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE svg [<!ENTITY e \"<script>x</script>\">]>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 "
        "0 9 9\">",
        "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient></defs>",
        "<rect width=\"1\" height=\"2\" fill=\"url(#g)\" onclick=\"x()\" "
        "style=\"fill:red;background:url(a.png)\"/>",
        "<style type=\"text/css\">@import 'x.css';.a{fill:url(#g)}.b{fill:ur<!-- c -->l(http://x)}"
        "<![CDATA[.c{background:image-set('a' 1x)}]]><rect/>/* url(x) */</style>",
        "<marker id=\"m\" refX=\"1\" orient=\"auto\"/><filter><feTurbulence baseFrequency=\"0.1\"/>"
        "<feImage href=\"https://x/a.png\"/></filter>",
        "<script>alert(1)</script>",
        "<a href=\"https://x\"><rect/></a>",
        "<image href=\" data:image/png;base64,AA==\" xlink:href=\"javascript:x\"/>",
        "<use xlink:href=\"#g\"/>",
        "<text x='1'>AT&amp;T &#169; &e; <![CDATA[1<2]]></text>",
        "<!-- a -- b -->",
        "<?xml-stylesheet href=\"s.css\"?>",
        "<g style=\"u\\72l(x);expression(a(b));-moz-binding:y;javascript:z;image-set('a' 1x)\">",
        "<svg:rect/>",
        "<foreignObject><div xmlns=\"http://www.w3.org/1999/xhtml\">x</div></foreignObject>",
        "</g>",
        "</svg>",
    };
    int n = 0;
    // The counter is shared by all calls: the 19 parts become seed-0 to seed-18, the joined
    // document seed-19, and the prefixes follow from seed-20.
    auto put = [&](const std::string& text) {
        std::ofstream(dir / ("seed-" + std::to_string(n++) + ".svg"), std::ios::binary) << text;
    };
    std::string all;
    for (const std::string& p : parts) {
        put(p);
        all += p;
    }
    // The whole document goes in before its cuts, which are 7, 60, 113 and so on bytes long; the
    // shortest is "<?xml v".
    put(all);
    // Prefixes of the whole document reach every "unterminated" path.
    for (std::size_t cut = 7; cut < all.size(); cut += 53)
        put(all.substr(0, cut));
    return 0;
}
