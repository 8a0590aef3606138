#pragma once
// The offline commands through the dispatcher by name with JSON arguments, as the page calls
// them, against real files in a fresh temporary data directory (signed out at the start).
#include "app/command_dispatcher.h"
#include "core/log.h"
#include "core/time_text.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <mutex>

namespace tobrel::testing {

// Keeps the log records of a test so it can look at them (and keeps them off the output).
class LogCapture : public log::Output {
public:
    std::string write_line(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        return {};
    }
    std::size_t count(std::string_view part) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_)
            n += l.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class OfflineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        log::set_outputs({logs});
        storage::set_app_data_dir(tmp / "app");
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
    }
    void TearDown() override {
        log::set_outputs({});
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }

    app::Reply call(const std::string& name, const std::string& args = "{}") const {
        return testing::call_command(*d, name, args);
    }
    // The reply's JSON value of a command that must succeed.
    json::Value ok(const std::string& name, const std::string& args = "{}") const {
        const std::string body = testing::ok_body(*d, name, args);
        auto v = json::parse(body);
        return v ? *v : json::Value(body);
    }
    // The error text of a command that must fail.
    std::string err(const std::string& name, const std::string& args = "{}") const {
        return testing::error_text(*d, name, args);
    }
    // offline_queue_operation; answers the id.
    std::string queue(const std::string& type, const std::string& board, const std::string& element = "",
                      const std::string& data = "null") const {
        std::string args = R"({"operationType":")" + type + R"(","boardId":")" + board + "\"";
        if (!element.empty())
            args += R"(,"elementId":")" + element + "\"";
        args += R"(,"data":)" + data + "}";
        json::Value v = ok("offline_queue_operation", args);
        return v.is_string() ? v.as_string() : "";
    }
    void set_status(const std::string& id, const std::string& status, const std::string& error = "") const {
        std::string args = R"({"operationId":")" + id + R"(","status":")" + status + "\"";
        if (!error.empty())
            args += R"(,"error":")" + error + "\"";
        EXPECT_TRUE(ok("offline_update_operation_status", args + "}").is_null());
    }

    std::filesystem::path local() const { return tmp / "app" / "local"; }
    std::filesystem::path queue_file() const { return local() / "offline_queue.json"; }
    json::Value file_json() const { return json::parse(read_file(queue_file())).value(); }
    const json::Array& file_operations() const {
        file_ = file_json();
        return file_.find("operations")->as_array();
    }

    TempDir tmp;
    std::unique_ptr<app::CommandDispatcher> d;
    std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();

private:
    mutable json::Value file_;
};

} // namespace tobrel::testing
