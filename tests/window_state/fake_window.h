/*
 * Stands in for real windows and monitors by answering queries from public fields that a test sets
 * directly. Setters record their call as text and then update the same fields, so code that reads
 * a window back after moving it sees the result. FakeDesktop hands out the windows in its list and
 * a default screen of 1920 by 1080.
 */
#pragma once
// A window and desktop as the platform would report them, for tests of placement and start-up
// without a display; the shell implements the same interfaces on GTK.
#include "window_state/window_state.h"

#include <string>
#include <vector>

namespace tobrel::window_state {

// A window as the platform would report it; the shell's GTK window implements the same interface.
class FakeWindow final : public Window {
public:
    std::string name = "main";
    // Emptying one of these optionals imitates a query that failed.
    std::optional<std::pair<std::int32_t, std::int32_t>> pos{{0, 0}};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size{{800, 600}};
    std::optional<bool> maximized{false};
    std::optional<bool> minimized{false};
    bool shown = false;
    // Makes maximize() return an error after recording the call, with maximized left as it was.
    bool fail_maximize = false;
    // Holds the setter calls in order; queries are not recorded.
    std::vector<std::string> calls;

    std::string label() const override { return name; }
    std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override { return pos; }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override { return size; }
    std::optional<bool> is_maximized() override { return maximized; }
    std::optional<bool> is_minimized() override { return minimized; }
    Result<void> set_outer_position(std::int32_t x, std::int32_t y) override {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        pos = {x, y};
        return {};
    }
    Result<void> set_inner_size(std::uint32_t w, std::uint32_t h) override {
        calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        size = {w, h};
        return {};
    }
    Result<void> maximize() override {
        calls.push_back("maximize");
        if (fail_maximize)
            return fail("not allowed");
        // Position and size keep their normal values; a test that wants the maximized geometry
        // sets it itself.
        maximized = true;
        return {};
    }
    Result<void> unminimize() override {
        calls.push_back("unminimize");
        minimized = false;
        return {};
    }
    Result<void> show() override {
        calls.push_back("show");
        shown = true;
        return {};
    }
};

class FakeDesktop final : public Desktop {
public:
    // The pointers are not owned, so the windows must outlive their use through the desktop.
    std::vector<FakeWindow*> list;
    std::vector<Rect> screens{{0, 0, 1920, 1080}};
    std::optional<Rect> primary{Rect{0, 0, 1920, 1080}};
    Window* window(std::string_view label) override {
        for (auto* w : list)
            if (w->name == label)
                return w;
        return nullptr;
    }
    std::vector<Window*> windows() override { return {list.begin(), list.end()}; }
    std::vector<Rect> monitors() override { return screens; }
    std::optional<Rect> primary_monitor() override { return primary; }
};

} // namespace tobrel::window_state
