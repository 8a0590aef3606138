#pragma once
// The back end's log facility: one record per line, "[date][time][LEVEL][target] message", at level
// Info. Outputs are installed at start-up (standard output by default; the log file by the setup
// hook). Any thread may log; each record reaches each output as one whole line.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// One output of the facility. `line` is the whole formatted record without the newline.
class Output {
public:
    virtual ~Output() = default;
    // Returns an empty string on success, or the error text when the record could not be written.
    virtual std::string write_line(std::string_view line) = 0;
};

// Replaces the outputs (in order). With none installed records go to standard output.
void set_outputs(std::vector<std::shared_ptr<Output>> outputs);
std::shared_ptr<Output> stdout_output();

// Control characters (CR, LF, C1, the line separators and the bidirectional controls) become
// spaces, bytes that are not UTF-8 become U+FFFD and the message is capped, wherever it came from,
// so one record can never split lines or disguise its text.
std::string clean_message(std::string_view message);
// A target is cleaned the same way, and a backslash is put before each "]" and backslash in it, so
// a target that comes from outside (a page's location) cannot close its bracket and forge fields.
std::string clean_target(std::string_view target);
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024;

// "[2026-03-07][09:05:01][INFO][app_lib] message" for the given UTC seconds since the epoch.
std::string format_record(long long utc_seconds, Level level, std::string_view target,
                          std::string_view message);

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view m) {
    write(Level::Error, target, m);
}
inline void warn(std::string_view target, std::string_view m) {
    write(Level::Warn, target, m);
}
inline void info(std::string_view target, std::string_view m) {
    write(Level::Info, target, m);
}
inline void debug(std::string_view target, std::string_view m) {
    write(Level::Debug, target, m);
}

} // namespace tobrel::log
