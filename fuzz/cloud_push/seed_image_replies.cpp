// Writes the seed corpus of fuzz_image_replies into argv[1]: adoption replies and element source
// pages in both spellings, with the paths the checks must turn away.
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::vector<std::string> seeds = {
        R"({"path":"u1/b1/a.png"})",
        R"({"path":null})",
        R"({})",
        R"({"path":"u1/b1/.."})",
        R"({"path":"../../x","extra":[1,{"a":null}]})",
        R"([{"id":"e1","element_type":"image","data":{"src":"u1/c1/abc.png","thumbnailSrc":"u1/c1/abc_t.webp"}}])",
        R"([{"id":"e2","elementType":"image","data":{"src":"u1/../abc.png"}},{"id":"e3","element_type":"note","data":{}}])",
        R"([{"id":"e4","element_type":"image","data":{"src":"https://x/abc.png"}},{"id":"e5","element_type":"image","data":null}])",
        "[]",
    };
    for (std::size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i)) << seeds[i];
    return 0;
}
