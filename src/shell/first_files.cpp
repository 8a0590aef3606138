/*
 * Unpacks a list of files on a detached worker and hands each result over by its position in that
 * list. `start` publishes the state only once the thread exists, so `take` finds either no state
 * or one that a worker is filling. The mutex guards the results, the count and the taken flags.
 */
#include "shell/first_files.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace tobrel::shell {

void FirstFiles::start(std::vector<const config::PackedFile*> files) {
    auto state = std::make_shared<State>();
    state->served.resize(files.size());
    state->taken.assign(files.size(), false);
    state->files = std::move(files);
    try {
        // Owns its state, so the process may end while it still works.
        std::thread([state] {
            for (std::size_t i = 0; i < state->files.size(); ++i) {
                config::ServedFile file = config::serve_entry(*state->files[i]);
                // Locked only after the unpacking, so `take` can collect an earlier file
                // meanwhile.
                std::lock_guard lock(state->m);
                state->served[i] = std::move(file);
                state->done = i + 1;
                state->ready.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        return; // no worker: every file is unpacked when asked for
    }
    state_ = std::move(state);
}

std::optional<config::ServedFile> FirstFiles::take(const config::PackedFile* file) {
    if (!state_ || !file)
        return std::nullopt;
    State& s = *state_;
    const auto it = std::find(s.files.begin(), s.files.end(), file);
    if (it == s.files.end())
        return std::nullopt;
    const auto i = static_cast<std::size_t>(it - s.files.begin());
    std::unique_lock lock(s.m);
    if (s.taken[i])
        return std::nullopt;
    // Index 2 is ready once `done` is 3.
    s.ready.wait(lock, [&] { return s.done > i; });
    s.taken[i] = true;
    return std::move(s.served[i]);
}

} // namespace tobrel::shell
