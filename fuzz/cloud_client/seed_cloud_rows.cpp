// Writes the seed corpus of fuzz_cloud_rows into argv[1]: row replies in both spellings and
// array forms, with the edge values of the row rules.
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::vector<std::string> seeds = {
        R"([{"id":"b1","name":"N","sync_version":3,"updated_at":"t","is_template":null,"sort_key":"a0","zoom":1,"pan_x":-2.5}])",
        R"([{"id":"b","name":"n","syncVersion":2147483647,"updatedAt":"t","synced":true,"cloudId":null,"deleted_at":null}])",
        R"([["b",null,"n",1,false,null,"t",null,null,null,null,null,null]])",
        R"([{"id":"e","board_id":"b","user_id":"u","element_type":"note","x":1,"y":2,"width":3,"height":4,"z_index":-1,"data":{"a":[1,null]},"sync_version":9223372036854775807}])",
        R"([{"id":"e","boardId":"b","userId":"u","elementType":"t","x":0,"y":0,"width":0,"height":0,"zIndex":1,"data":null,"createdAt":null}])",
        R"([["e","b","u","t",0,0,0,0,0,1,false,{},3,null,"u"]])",
        "[]",
    };
    for (std::size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i)) << seeds[i];
    return 0;
}
