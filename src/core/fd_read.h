#pragma once
// Reading an open descriptor to its end, the one loop behind every whole-file read and hash:
// interrupted reads are retried, and a failure answers the system's error number so each caller
// words it as its own message.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tobrel {

// Hands each chunk read from `fd`'s current offset to `sink`, using `buffer`, until the end;
// answers 0, or the errno of the read that failed.
int read_chunks(int fd, std::span<char> buffer, const std::function<void(std::string_view)>& sink);

// Appends the rest of `fd` to `out` (room reserved from its size when it has one); 0 or errno.
int read_to_end(int fd, std::string& out);

// A folder opened without following a link at its own name (the folders above it are resolved),
// so every later step that names a file relative to `fd` stays inside the folder as it was when
// opened, whatever is swapped in at its name meanwhile.
struct NoFollowFolder {
    int fd = -1;
    int error = 0; // the open's errno when fd < 0
    explicit NoFollowFolder(const std::filesystem::path& dir);
    ~NoFollowFolder();
    NoFollowFolder(const NoFollowFolder&) = delete;
    NoFollowFolder& operator=(const NoFollowFolder&) = delete;
    // Whether the open failed because the folder's name is a symbolic link.
    bool is_link(const std::filesystem::path& dir) const;
    // Why the open failed: "The {name} folder of the data area is a symbolic link, which is not
    // followed", or the system's text.
    std::string failure(const std::filesystem::path& dir, std::string_view name) const;
};

} // namespace tobrel
