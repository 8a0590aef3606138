// Writes the seed corpus of the board fuzz targets into argv[1]: generated documents of every
// element kind, compact and pretty, each element also in array form, a file with an element of a
// kind this version does not know, and a few small files.
#include "element_sample.h"
#include "model/board_data.h"

#include <fstream>
#include <string>

namespace {

void put(const std::string& dir, int& n, const std::string& bytes) {
    std::ofstream(dir + "/seed-" + std::to_string(n++) + ".json", std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tobrel::model;
    if (argc < 2)
        return 2;
    const std::string dir = argv[1];
    int n = 0;
    BoardData d;
    d.board.id = "b";
    d.board.name = "seed";
    d.board.created_at = "2025-01-01T00:00:00+00:00";
    d.board.updated_at = "2025-01-01T00:00:00+00:00";
    d.viewport = ViewportState{1.5, -10, 20};
    for (int t = 0; t < 7; ++t) {
        d.elements = {sample::full_element(static_cast<ElementType>(t), 3 + t)};
        put(dir, n, serialize_board_data(d).value());
        put(dir, n, serialize_board_data_pretty(d).value());
    }
    d.elements = sample::generate_elements(21, 9);
    put(dir, n, serialize_board_data(d).value());
    const std::string b = R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u"})";
    put(dir, n, "[" + b + ",[],[1,2,3]]");
    put(dir, n, R"({"board":)" + b + R"(,"elements":[["note","a",1,2,3,4,0,5,null,null,"t","c",null]]})");
    put(dir, n,
        R"({"board":)" + b +
            R"(,"elements":[["connector","c",0,0,1,1,0,1,null,null,["free",0,0],)"
            R"({"kind":1,"x":2,"y":3},null,null,null,null,null,[4,5],null,null]]})");
    put(dir, n,
        R"({"board":)" + b +
            R"(,"elements":[{"type":"todo","id":"t","x":0,"y":0,"width":1,)"
            R"("height":1,"zIndex":0,"items":[["i","x",false,1.5],{"id":"j","text":"y","completed":true}]}]})");
    // An element of a kind a newer version wrote, between known ones, spaced as another writer may.
    d.elements = sample::generate_elements(2, 4);
    std::string known = serialize_board_data(d).value();
    const std::string mark = "\"elements\":[";
    known.insert(known.find(mark) + mark.size(),
                 R"({ "type" : "hologram", "id":"h", "beam": [1, 2.50, {"a":null}] },)");
    put(dir, n, known);
    return 0;
}
