#pragma once
// What this device last sent of each board: the version the save expected and the fingerprint of
// its content, kept in the data area before the save goes out. When the answer or the write-back
// of that save was lost (the app killed between the two), the next save meets the cloud one
// version ahead; a cloud content equal to what was sent is this device's own save, not another
// device's edit.
#include "model/board_data.h"
#include "storage/data_area.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::cloud::push {

struct OwnSave {
    std::int32_t expected_version = 0;
    std::string fingerprint;
};

// Records the save about to be sent (failures are logged: the record only spares a copy). The
// last few sends of a board are kept: a send that never reached the cloud must not hide the one
// before it, which did.
void record_own_save(const storage::DataArea& area, const std::string& board_id,
                     std::int32_t expected_version, const model::BoardData& sent);
// The recorded sends of a board, oldest first.
std::vector<OwnSave> own_saves_of(const storage::DataArea& area, const std::string& board_id);

} // namespace tobrel::cloud::push
