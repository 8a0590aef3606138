#pragma once
// Collects the log facility's records during a test, then puts standard output back.
#include "core/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::testing {

// Collects log records for the checks.
class Recorder final : public tobrel::log::Output {
public:
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
        return {};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(lines, {});
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

struct LogCapture {
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    LogCapture() { tobrel::log::set_outputs({rec}); }
    ~LogCapture() { tobrel::log::set_outputs({tobrel::log::stdout_output()}); }
};

} // namespace tobrel::testing
