#pragma once
// The test's own secret service: its process (to stop and continue it), the items as
// `secret-tool` sees them, a recording event sink and a log capture.
#include "core/events.h"
#include "core/log.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::testing {

// The pid of the process that owns org.freedesktop.secrets on this session bus (the daemon the
// launcher started for this case), asked of the bus itself.
inline int secret_service_pid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_error_free(error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<int>(pid);
}

// The daemon of this case, stopped for the life of the object (continued at the end).
struct Stopped {
    int pid = secret_service_pid();
    Stopped() {
        EXPECT_GT(pid, 0);
        if (pid > 0)
            kill(pid, SIGSTOP);
    }
    void resume() {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = 0;
    }
    ~Stopped() { resume(); }
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::string run_output(const std::string& command) {
    std::string out;
    std::array<char, 4096> buf{};
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

struct RecordingSink : EventSink {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(m);
        events.emplace_back(std::string(event), std::move(payload));
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return events.size();
    }
};

// Every log record of the process while it lives (records at Info and above reach outputs).
struct LogCapture : log::Output, std::enable_shared_from_this<LogCapture> {
    std::mutex m;
    std::vector<std::string> lines;
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(m);
        lines.emplace_back(line);
        return {};
    }
    bool contains(std::string_view text) {
        std::lock_guard lock(m);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::size_t count(std::string_view text) {
        std::lock_guard lock(m);
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

inline std::shared_ptr<LogCapture> capture_log() {
    auto c = std::make_shared<LogCapture>();
    log::set_outputs({c, log::stdout_output()});
    return c;
}

} // namespace tobrel::testing
