/*
 * Two in-memory sinks keep what the code under test emits and logs, each behind its own mutex, so
 * threads can append while a test counts.
 */
#pragma once
// A recording event sink and a capture of the log, for the pull's tests.
#include "core/events.h"
#include "core/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrel::testing {

struct Events : EventSink {
    std::mutex m;
    std::vector<std::string> payloads;
    // Keeps the payload and drops the first argument, so tests tell events apart by payload.
    void emit(std::string_view, std::string payload) override {
        std::lock_guard lock(m);
        payloads.push_back(std::move(payload));
    }
};

struct Logs : log::Output {
    std::mutex m;
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(m);
        lines.emplace_back(line);
        return {};
    }
    // Counts lines, not occurrences: a line holding the text twice adds one, and an empty text
    // matches every line.
    std::size_t count(std::string_view text) {
        std::lock_guard lock(m);
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

inline std::shared_ptr<Logs> capture_logs() {
    auto c = std::make_shared<Logs>();
    log::set_outputs({c});
    return c;
}

} // namespace tobrel::testing
