#pragma once
// A buffer of many megabytes asks the kernel for huge pages before it is first written. Every
// 4 KiB of fresh memory otherwise costs a page fault at first touch, and on a virtual machine
// those faults cost more than the reading or writing they interrupt (a board of 100,000 elements
// takes three such buffers: its text, its element list and the reply).
#include <cstddef>

namespace tobrel {

// Advice only: ignored below a few huge pages, where the kernel offers none, and on failure.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace tobrel
