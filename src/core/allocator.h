#pragma once
// The C library's allocator, told how the back end uses memory. Image work decodes pictures of
// tens of megabytes on whichever of the blocking pool's threads takes it. The allocator gives
// each thread an arena of its own (up to eight per processor), and each arena kept what its last
// picture freed: after a batch of imports the process held gigabytes that nothing used.
namespace tobrel::allocator {

// At most a few arenas for the whole process. Called first thing in main, before any thread.
void bound_arenas();

// Held around memory-heavy work (an image saved or converted); when the last holder lets go, the
// free memory of every arena goes back to the system.
class HeavyWork {
public:
    HeavyWork();
    ~HeavyWork();
    HeavyWork(const HeavyWork&) = delete;
    HeavyWork& operator=(const HeavyWork&) = delete;
};

} // namespace tobrel::allocator
