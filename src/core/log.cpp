/*
 * Turns a level, target and message into one line of text and hands it to the installed outputs.
 * write() drops the two lowest levels, has format_record build the line from cleaned parts, then
 * passes it to each output in list order under one process-wide lock. set_outputs swaps the list
 * under the same lock, so a swap waits until the record being written has been through the
 * outputs.
 */
#include "core/log.h"

#include "core/utf8.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace tobrel::log {
namespace {

class StdoutOutput final : public Output {
public:
    std::string write_line(std::string_view line) override {
        std::string buf(line);
        buf.push_back('\n');
        // Text and newline go out in one fwrite call, so other stdio writers cannot land between
        // them.
        if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size())
            return "write to standard output failed";
        std::fflush(stdout);
        return {};
    }
};

// The facility outlives static destruction on purpose: detached tasks may still log while the
// process exits, so its state is created once and never destroyed.
std::mutex& outputs_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::shared_ptr<Output>>& outputs() {
    static auto* list = new std::vector<std::shared_ptr<Output>>{stdout_output()};
    return *list;
}

} // namespace

std::shared_ptr<Output> stdout_output() {
    static auto* out = new std::shared_ptr<Output>(std::make_shared<StdoutOutput>());
    return *out;
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}

void set_outputs(std::vector<std::shared_ptr<Output>> list) {
    std::lock_guard lock(outputs_lock());
    outputs() = std::move(list);
}

std::string clean_message(std::string_view message) {
    const std::size_t n = std::min(message.size(), MAX_MESSAGE_BYTES);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        // Decodes from the whole message, not the part under the cap, so a character that
        // straddles the cap is seen complete and dropped below instead of being shown as stray
        // bytes.
        const std::size_t len = utf8::decode_at(message, i, cp);
        if (len == 0) {
            // A stray byte could be an 8-bit control to a terminal: it is shown as what it is.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // With the cap at 16384, a three-byte character at 16382 would end at 16385 and is left
        // out.
        if (i + len > n)
            break; // do not leave half of a sequence at the cut
        if (utf8::is_line_control(cp))
            out.push_back(' ');
        else
            out.append(message, i, len);
        i += len;
    }
    if (message.size() > MAX_MESSAGE_BYTES)
        out += "…";
    return out;
}

std::string clean_target(std::string_view target) {
    std::string out;
    for (char c : clean_message(target)) {
        if (c == ']' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string format_record(long long utc_seconds, Level level, std::string_view target,
                          std::string_view message) {
    std::time_t t = static_cast<std::time_t>(utc_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line(stamp);
    line += '[';
    line += level_name(level);
    line += "][";
    line += clean_target(target);
    line += "] ";
    line += clean_message(message);
    return line;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Debug || level == Level::Trace)
        return;
    const auto now = std::chrono::system_clock::now();
    const long long secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string line = format_record(secs, level, target, message);
    // Taken only after the line is built, so formatting does not hold up other threads. The mutex
    // is not recursive: an output's write_line must not log through write().
    std::lock_guard lock(outputs_lock());
    for (const auto& out : outputs()) {
        const std::string err = out->write_line(line);
        // A failed output is reported on stderr and the loop goes on to the next.
        if (!err.empty()) {
            std::fprintf(
                stderr,
                "Error performing logging.\n\tattempted to log: %s\n\trecord: %s %s\n\tlogging error: %s\n",
                clean_message(message).c_str(), std::string(level_name(level)).c_str(),
                clean_target(target).c_str(), err.c_str());
        }
    }
}

} // namespace tobrel::log
