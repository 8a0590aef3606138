#pragma once
// The command tests' set-up: a fresh data directory, signed out, and a dispatcher over the whole
// command table whose tasks run inline.
#include "app/command_dispatcher.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace tobrel::testing {

struct StorageCommandFixture : ::testing::Test {
    TempDir tmp;
    std::unique_ptr<app::CommandDispatcher> d;

    void SetUp() override {
        storage::set_app_data_dir(tmp / "app");
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                            [](std::function<void()> fn) { fn(); }});
    }
    void TearDown() override {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
};

} // namespace tobrel::testing
