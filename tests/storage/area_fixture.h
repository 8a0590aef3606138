/*
 * Points the storage layer at a folder inside a temporary directory before each test, and resets
 * that shared setting and the current user afterwards.
 */
#pragma once
// A fresh application data folder per test, signed out.
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tobrel::testing {

class AreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage::set_app_data_dir(tmp.path() / "app");
        ASSERT_TRUE(storage::set_current_user(std::nullopt));
    }
    void TearDown() override {
        (void)storage::set_current_user(std::nullopt);
        // Runs before tmp is destroyed, because gtest calls TearDown ahead of the fixture's
        // destructor.
        storage::set_app_data_dir({});
    }
    std::filesystem::path app() const { return tmp.path() / "app"; }
    std::filesystem::path local() const { return app() / "local"; }

    TempDir tmp;
};

} // namespace tobrel::testing
