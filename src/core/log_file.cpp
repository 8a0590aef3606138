/*
 * Appends log records to a size-limited file, moving the full file aside under a dated name and
 * deleting the oldest of those. open_file_output hands out a FileOutput only after its open() has
 * succeeded; from then on the log facility calls write_line, which rotates first when a record
 * would not fit. fd_ and size_ describe the current file and are set together in open_current and
 * rotate. open() takes no lock, so it has to finish before the object is shared.
 */
#include "core/log_file.h"

#include "core/atomic_write.h"
#include "core/private_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tobrel::log {
namespace fs = std::filesystem;
namespace {

long long system_utc_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<product>_YYYY-MM-DD_HH-MM-SS.log"; returns the date text, or empty when the name is not one.
std::string_view rotated_date(std::string_view name, std::string_view product) {
    constexpr std::size_t DATE_LEN = 19;
    // For product Tobrel the length must be 6 + 1 + 19 + 4 = 30. Testing it first keeps the
    // indexing below in range, and it leaves out names with a further suffix such as .bak.
    if (name.size() != product.size() + 1 + DATE_LEN + 4)
        return {};
    if (name.substr(0, product.size()) != product || name[product.size()] != '_')
        return {};
    if (name.substr(name.size() - 4) != ".log")
        return {};
    // Only digits and separators are checked, not ranges. The result points into `name`, which
    // must outlive it.
    const std::string_view d = name.substr(product.size() + 1, DATE_LEN);
    const bool shape = all_digits(d.substr(0, 4)) && d[4] == '-' && all_digits(d.substr(5, 2)) &&
                       d[7] == '-' && all_digits(d.substr(8, 2)) && d[10] == '_' &&
                       all_digits(d.substr(11, 2)) && d[13] == '-' && all_digits(d.substr(14, 2)) &&
                       d[16] == '-' && all_digits(d.substr(17, 2));
    return shape ? d : std::string_view{};
}

// The log file is written by hand rather than through a logging library's rotating sink: the
// rotated names, the start-up check and the pruning order are fixed behaviour that such sinks
// name and order differently.
class FileOutput final : public Output {
public:
    explicit FileOutput(FileSettings s) : s_(std::move(s)) {
        if (!s_.utc_seconds)
            s_.utc_seconds = system_utc_seconds;
    }
    ~FileOutput() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Result<void> open() {
        if (auto made = make_private_dir(s_.dir); !made)
            return fail("Failed to create log directory " + s_.dir.string() + ": " + made.error());
        if (auto r = open_current(); !r)
            return r;
        if (size_ >= s_.max_bytes) {
            if (auto r = rotate(); !r)
                return r;
        }
        // Needed even without a rotation: keep_rotated may be lower than in the run that left
        // these files.
        prune(s_.keep_rotated);
        return {};
    }

    std::string write_line(std::string_view line) override {
        std::lock_guard lock(mu_);
        const std::uint64_t need = line.size() + 1;
        // With a limit of 100 and 90 bytes used, a 9-byte line still fits with its newline and a
        // 10-byte one rotates. An empty file takes a record of any size; without the first test an
        // oversized one would move an empty file aside.
        if (size_ > 0 && size_ + need > s_.max_bytes) {
            if (auto r = rotate(); !r)
                return r.error();
        }
        if (fd_ < 0)
            return "the log file is not open";
        std::string buf;
        buf.reserve(need);
        buf.append(line);
        buf.push_back('\n');
        // One write call per record keeps records whole even if another process appends too.
        std::size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return os_error_text(errno);
            }
            if (n == 0)
                return "failed to write whole buffer";
            done += static_cast<std::size_t>(n);
            // Counted per write, so the part written before an error still counts towards the
            // limit.
            size_ += static_cast<std::uint64_t>(n);
        }
        return {};
    }

private:
    fs::path current() const { return s_.dir / (s_.product + ".log"); }

    Result<void> open_current() {
        // The log names boards, folders and accounts: for the user's eyes only.
        fd_ = ::open(current().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return fail("Failed to open log file " + current().string() + ": " + os_error_text(errno));
        struct stat st {};
        const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        size_ = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
        if (regular && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(fd_, st.st_mode & 0600); // a file left by an older build
        return {};
    }

    // Rotated files, oldest first.
    std::vector<std::string> rotated_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(s_.dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!rotated_date(name, s_.product).empty())
                names.push_back(name);
        }
        // The date text has fixed width with the largest unit first, so comparing it as text
        // orders it by time.
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return rotated_date(a, s_.product) < rotated_date(b, s_.product);
        });
        return names;
    }

    void prune(std::size_t keep) {
        std::vector<std::string> names = rotated_files();
        std::error_code ec;
        // With 5 files and keep 3, indexes 0 and 1 go, the two oldest. Testing the size first
        // stops the unsigned subtraction from wrapping when there are fewer.
        for (std::size_t i = 0; names.size() > keep && i < names.size() - keep; ++i)
            fs::remove(s_.dir / names[i], ec);
    }

    Result<void> rotate() {
        // Leaves room for the file about to be moved: with keep_rotated 3 it prunes to 2, and the
        // rename makes 3.
        prune(s_.keep_rotated > 0 ? s_.keep_rotated - 1 : 0);
        const fs::path target = s_.dir / rotated_name(s_.product, s_.utc_seconds());
        std::error_code ec;
        // Two rotations within one second produce the same name, and a rename would silently
        // replace the earlier file.
        if (fs::exists(target, ec))
            fs::rename(target, fs::path(target.string() + ".bak"), ec);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        size_ = 0;
        // Sets `ec` anew, clearing it on success, so errors from the steps above do not count as a
        // failed rotation.
        fs::rename(current(), target, ec);
        if (ec) {
            // Keep logging into the old file rather than losing records.
            auto r = open_current();
            if (!r)
                return r;
            return fail("Failed to rotate log file: " + ec.message());
        }
        return open_current();
    }

    FileSettings s_;
    std::mutex mu_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace

// Seconds 0 for Tobrel give Tobrel_1970-01-01_00-00-00.log. rotated_date must accept the shape
// made here, or pruning would pass the files over.
std::string rotated_name(const std::string& product, long long utc_seconds) {
    std::time_t t = static_cast<std::time_t>(utc_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return product + "_" + stamp + ".log";
}

Result<std::shared_ptr<Output>> open_file_output(FileSettings settings) {
    auto out = std::make_shared<FileOutput>(std::move(settings));
    if (auto r = out->open(); !r)
        return fail(r.error());
    return std::shared_ptr<Output>(out);
}

Result<void> install_file_logging(FileSettings settings) {
    auto file = open_file_output(std::move(settings));
    if (!file)
        return fail(file.error());
    // Reached only with the file open; on failure the outputs already installed stay in use.
    set_outputs({stdout_output(), *file});
    return {};
}

std::string page_target(std::string_view location) {
    if (location.empty())
        return "webview";
    return "webview:" + std::string(location);
}

// The location goes in as received; format_record cleans and escapes it.
void write_from_page(Level level, std::string_view location, std::string_view message) {
    write(level, page_target(location), message);
}

} // namespace tobrel::log
