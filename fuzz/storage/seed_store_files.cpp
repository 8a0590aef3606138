// Writes the seed corpus of fuzz_store_files into the directory given as argv[1].
#include "storage/board_list.h"
#include "sync_state/sync_state.h"

#include <fstream>
#include <string>
#include <vector>

// Puts hand-written texts of a board list, a sync state and a board file beside texts made by the
// store's own serializers, and writes each to its own file. The hand-written ones fill nested
// parts such as baselines, migration history and pending operations; the serialized ones start
// from nearly empty values.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    using namespace tobrel;
    std::vector<std::string> seeds = {
        R"({"boards":[]})",
        R"({"version":"0.4.0","boards":[{"id":"b","name":"n","createdAt":"t","updatedAt":"t","sortKey":"a0"}],"cloudMetadataBaselines":{"b":{"name":"n","parentId":null}},"migrationHistory":[{"from":"0.4.0","to":"0.5.0","timestamp":"t","success":true}]})",
        R"({"deviceId":"d","pendingOperations":[{"operationType":"delete","targetType":"board","targetId":"c","queuedAt":"t"}],"boardMetadataFailureCounts":{"b":3},"quarantinedBoardIds":["q"]})",
        R"({"board":{"id":"b","name":"n","createdAt":"t","updatedAt":"t","syncVersion":7},"elements":[{"type":"todo","id":"t","x":0,"y":0,"width":1,"height":1,"zIndex":0,"content":"x","completed":true}]})",
    };
    storage::BoardList list;
    list.boards.push_back({});
    list.boards[0].id = "x";
    // A value that fails to serialize adds no seed. Files are numbered from the finished vector,
    // so the numbering has no gap in that case.
    if (auto t = storage::serialize_board_list(list))
        seeds.push_back(*t);
    sync_state::SyncState st;
    st.deviceId = "d";
    if (auto t = sync_state::serialize_sync_state(st))
        seeds.push_back(*t);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(i), std::ios::binary);
        out << seeds[i];
    }
    return 0;
}
