#pragma once
// The page's first files (the entry page and what its tags name), unpacked on a worker of their
// own while WebKit starts its processes, so the scheme hands them out without unpacking the large
// script bundle on the UI thread when the page asks for it. Each is handed out once; a later
// request for the same file (a reload) is unpacked as before.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/packed_files.h"

namespace tobrel::shell {

class FirstFiles {
public:
    // Starts the worker on `files`, in that order; without a thread nothing is unpacked ahead.
    void start(std::vector<const config::PackedFile*> files);
    // The unpacked file, waiting for the worker if it has not reached it yet; nothing when the
    // file is not one of them or was already handed out.
    std::optional<config::ServedFile> take(const config::PackedFile* file);

private:
    struct State {
        std::mutex m;
        std::condition_variable ready;
        std::vector<const config::PackedFile*> files;
        std::vector<std::optional<config::ServedFile>> served; // filled in order by the worker
        std::vector<bool> taken;
        std::size_t done = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace tobrel::shell
