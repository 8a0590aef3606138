#pragma once
// Large replies as file descriptors. A reply of at least SHARED_REPLY_BYTES goes to a page whose
// web process has the shell's module (web_process/page_bytes.cpp) as a descriptor, in one
// message: a sealed memory file holding the reply, or for fs|read_file the file itself, opened
// read-only. That process reads it into the page's buffer, and the answer to the page's request
// names it by a one-time token. WebKit hands a scheme's response to the page 8 KiB at a time, one
// message each, so 200 MiB took about 1.4 s that way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::shell {

inline constexpr std::size_t SHARED_REPLY_BYTES = 1u << 20;

// A new, empty memory file that can be sealed, or -1.
int new_memory_file();
// Seals `fd` against writes, growth and shrinking, so that a mapping of it never loses pages.
bool seal_memory_file(int fd);
// A sealed memory file holding `bytes`, or -1. Any thread.
int sealed_memory_file(std::string_view bytes);
// The first `size` bytes of `fd` (fewer should it end sooner; left open).
std::string file_bytes(int fd, std::uint64_t size);

} // namespace tobrel::shell
