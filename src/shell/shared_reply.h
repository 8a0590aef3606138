#pragma once
// Large replies as memory files. A reply of at least SHARED_REPLY_BYTES goes to a page whose web
// process has the shell's module (web_process/page_bytes.cpp) as a sealed memory file, in one
// message; the page maps it and the answer to its request names it by a one-time token. WebKit
// hands a scheme's response to the page 8 KiB at a time, one message each, so 200 MiB took about
// 1.4 s that way.
#include <cstddef>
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
// The whole content of memory file `fd` (left open).
std::string memory_file_bytes(int fd);

} // namespace tobrel::shell
