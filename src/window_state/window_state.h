#pragma once
// Where the main window was and how big: remembered in window-state.json in the application data
// directory, restored at the next start when that place is still on a connected monitor, and
// otherwise opened maximized with sensible normal bounds. Geometry is in physical desktop pixels:
// positions are the frame's outer top-left corner, sizes the content area.
//
// The window system is reached through the small interfaces below, which the shell implements on
// GTK; everything here runs in tests without a window.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tobrel::window_state {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct SavedWindow {
    std::optional<Rect> bounds; // none when no normal bounds are known
    bool maximized = false;
    bool operator==(const SavedWindow&) const = default;
};

// Put the window at the saved bounds, then maximize it if asked.
struct Restore {
    Rect bounds;
    bool then_maximize = false;
    bool operator==(const Restore&) const = default;
};
// Maximize on a monitor; `normal` is where un-maximizing returns to.
struct Maximize {
    std::optional<Rect> on;
    std::optional<Rect> normal;
    bool operator==(const Maximize&) const = default;
};
using WindowPlacement = std::variant<Restore, Maximize>;

inline constexpr std::uint32_t MIN_WIDTH = 400;
inline constexpr std::uint32_t MIN_HEIGHT = 300;
inline constexpr std::int64_t MIN_OVERLAP_WIDTH = 100;
inline constexpr std::int64_t MIN_OVERLAP_HEIGHT = 50;

// The start-up decision; pure.
WindowPlacement choose_window_placement(const std::optional<SavedWindow>& saved,
                                        std::span<const Rect> monitors, const std::optional<Rect>& reference);
// A wanted size shrunk to 9/10 of the monitor at most and centred on it.
Rect centre_on(const Rect& monitor, std::uint32_t width, std::uint32_t height);

// Structured debug form for the placement log line: "Rect { x: 1, y: 2, width: 3, height: 4 }",
// "Some(...)" / "None", "[a, b]".
std::string debug_text(const Rect& r);
std::string debug_text(const std::optional<Rect>& r);
std::string debug_text(const std::optional<SavedWindow>& s);
std::string debug_text(const WindowPlacement& p);
std::string debug_text(std::span<const Rect> monitors);

inline constexpr const char* FILE_NAME = "window-state.json";

// The file's bytes: pretty JSON with two-space indentation, no final line break.
std::string serialize_saved_window(const SavedWindow& saved);
// Parse errors name the problem with its line and column.
Result<SavedWindow> parse_saved_window(std::string_view text);

// Follows the main window while it lives. Once frozen (at the close request) it never changes,
// so events during shutdown cannot alter what the exit save writes.
class WindowStateTracker {
public:
    SavedWindow snapshot() const;
    bool frozen() const;
    void freeze();
    void set_bounds(const Rect& r);
    void set_maximized(bool maximized);
    void on_resized(const Rect& bounds, bool maximized, bool minimized);
    void on_moved(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, bool maximized,
                  bool minimized);

private:
    mutable std::mutex mu_;
    SavedWindow state_;
    bool frozen_ = false;
};

// One window as the shell sees it. Queries answer none when the platform cannot tell.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() = 0;
    virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() = 0;
    virtual std::optional<bool> is_maximized() = 0;
    virtual std::optional<bool> is_minimized() = 0;
    virtual Result<void> set_outer_position(std::int32_t x, std::int32_t y) = 0;
    virtual Result<void> set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
};

// The application's windows and the monitors they can be on.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<Window*> windows() = 0;
    virtual std::vector<Rect> monitors() = 0;          // full geometry, empty when unknown
    virtual std::optional<Rect> primary_monitor() = 0; // none when the platform names none
};

// "<data dir>/window-state.json", creating the directory; none when it cannot be created.
std::optional<std::filesystem::path> window_state_path(const std::optional<std::filesystem::path>& data_dir);
std::optional<SavedWindow> load_saved_window(const std::optional<std::filesystem::path>& data_dir);

void apply_window_bounds(Window& window, WindowStateTracker& tracker, const Rect& r);
void maximize_main_window(Window& window, WindowStateTracker& tracker);
// Reads the saved state, decides, applies, un-minimizes and shows the main window.
void place_main_window(Desktop& desktop, WindowStateTracker& tracker,
                       const std::optional<std::filesystem::path>& data_dir);

enum class WindowEvent { Resized, Moved, CloseRequested };
// The handler the shell calls for every event of every window; only `main` is followed.
void handle_window_event(Window& window, WindowEvent event, WindowStateTracker& tracker,
                         const std::optional<std::filesystem::path>& data_dir);
// Writes the tracked state through atomic_write; never fails (trouble is logged).
void save_window_state(const WindowStateTracker* tracker,
                       const std::optional<std::filesystem::path>& data_dir);

} // namespace tobrel::window_state
