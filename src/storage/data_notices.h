#pragma once
// Things the back end did to the user's data on its own (a board list rebuilt, a move recovered,
// a folder that cannot be written), kept until the page takes them to tell the user, once.
#include <string>
#include <vector>

namespace tobrel::storage {

struct DataNotice {
    std::string kind; // "warning" or "error"
    std::string title;
    std::string message; // what happened and what the user can do, in words
    bool operator==(const DataNotice&) const = default;
};

// Any thread. A notice equal to one still waiting is not added again.
void post_data_notice(DataNotice notice);
// The waiting notices, oldest first; they are gone afterwards.
std::vector<DataNotice> take_data_notices();

} // namespace tobrel::storage
