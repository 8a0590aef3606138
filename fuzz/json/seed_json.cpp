// Writes the seed corpus of fuzz_json into the directory given as argv[1], made with our own
// writers: boards in both layouts and array forms, records with every rule, and values covering
// escapes, numbers and nesting.
#include "fuzz_records.h"
#include "model/board.h"
#include "json/json.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Gathers every seed as a byte string in one vector, then writes each to its own file, numbered by
// its place in the vector, so a seed inserted in the middle renumbers those after it. Values built
// in memory go through the project's writers, while raw literals supply texts with shapes chosen
// by hand. The target directory must already exist, because an ofstream creates files but not
// directories.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    using namespace tobrel;
    std::vector<std::string> seeds;

    model::Board b;
    b.id = "b1";
    b.name = "Mood \"board\"\n\xc3\xa9";
    b.created_at = "2026-01-01T00:00:00+00:00";
    b.updated_at = "2026-01-02T00:00:00.5+00:00";
    seeds.push_back(*json::to_text(b));
    // The board was already written once with just its id, name and two times set; filling the
    // rest now gives a full form beside the sparse one.
    b.settings = model::BoardSettings{model::BackgroundColors{"#fff", "#000"}, "#abc", std::nullopt};
    b.parent_id = "p";
    b.is_collapsed = false;
    b.sync_version = -5;
    b.cloud_id = "c";
    b.user_id = "u";
    b.is_template = true;
    b.sort_key = "a0V";
    b.placement_pending = false;
    seeds.push_back(*json::to_text(b));
    seeds.push_back(*json::to_pretty_text(b));
    seeds.push_back(R"(["b","n","c","u",[["#fff",null],null,"#000"],null,true,3,true,null,null])");
    seeds.push_back(R"({"id":"b","name":"n","name":"m","createdAt":"c","updatedAt":"u","x":[{"y":[]}]})");

    fuzzrec::Shape s;
    s.id = "s";
    s.points = {{1.5, -0.0, 3}, {1e300, 1e-7, std::nullopt}};
    // This is 2^64 - 1, the largest unsigned 64-bit value, which no signed 64-bit integer can
    // hold.
    s.stamp = 18446744073709551615ull;
    s.flag = true;
    s.extra = *json::parse(R"({"k":[null,true,1,-1,1.25,"\u0001\\/"]})");
    seeds.push_back(*json::to_text(s));
    seeds.push_back(R"(["s",[[1,2,"x"],[3],[4,5,6,7]],null,"lenient",{}])");

    json::Array nums;
    // Includes both signed zeros, the smallest subnormal double (5e-324) and the largest finite
    // one.
    for (double d : {0.0, -0.0, 100.0, 0.1, 1e16, 1e-5, 1e-6, 5e-324, 1.7976931348623157e308})
        nums.emplace_back(d);
    nums.emplace_back(INT64_MIN);
    nums.emplace_back(UINT64_MAX);
    seeds.push_back(*json::to_text(json::Value(nums)));
    seeds.push_back(*json::to_pretty_text(json::Value(json::Object{
        {"esc", "\"\\\b\f\n\r\t\x01\x7f/"}, {"u", "\xf0\x9f\x98\x80"}, {"a", json::Value(json::Array{})}})));
    seeds.push_back(std::string(128, '[') + std::string(128, ']'));
    seeds.push_back(std::string(129, '[') + std::string(129, ']'));

    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(std::string(argv[1]) + "/seed-" + std::to_string(i) + ".json", std::ios::binary);
        f << seeds[i];
    }
    std::printf("%zu seeds\n", seeds.size());
    return 0;
}
