#pragma once
// The shared asynchronous runtime, created on first use and living until exit: a task pool for
// command bodies and other async work, and a larger blocking pool for file I/O, image work and
// secret-store calls, so a body that waits never delays another command.
#include <functional>

namespace tobrel::runtime {

// Runs `fn` on the task pool.
void spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool.
void spawn_blocking(std::function<void()> fn);

} // namespace tobrel::runtime
