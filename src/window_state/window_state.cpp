/*
 * Decides where the main window opens, applies that, follows the window while it lives and saves
 * its state at close. place_main_window loads the saved state, chooses a placement from the
 * monitors, and fills the tracker through the same helpers that move the window.
 * handle_window_event then feeds moves and resizes to the tracker, and at the close request saves
 * and freezes it. One mutex guards the tracker, so a single call is atomic but a sequence of calls
 * is not.
 */
#include "window_state/window_state.h"

#include "core/atomic_write.h"
#include "core/log.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace tobrel::window_state {
namespace fs = std::filesystem;
namespace {

constexpr const char* TARGET_DESKTOP = "app_lib::window_state::desktop";

// Adds in 64 bits, where the sum cannot overflow, then caps it at the int32 maximum. No lower cap
// is needed because b is unsigned.
std::int32_t saturating_add(std::int32_t a, std::uint32_t b) {
    const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
    return sum > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(sum);
}

// On each axis the overlap is the smaller far edge minus the larger near edge, negative when the
// two lie apart. A monitor spanning 0 to 1920 and a window at x 1850, 800 wide, share 1920 - 1850
// = 70 pixels, which is under 100, so the pair fails. The 64-bit edges keep x + width from
// overflowing.
bool overlaps_enough(const Rect& m, const Rect& b) {
    const std::int64_t w = std::min(std::int64_t{m.x} + m.width, std::int64_t{b.x} + b.width) -
                           std::max(std::int64_t{m.x}, std::int64_t{b.x});
    const std::int64_t h = std::min(std::int64_t{m.y} + m.height, std::int64_t{b.y} + b.height) -
                           std::max(std::int64_t{m.y}, std::int64_t{b.y});
    return w >= MIN_OVERLAP_WIDTH && h >= MIN_OVERLAP_HEIGHT;
}

} // namespace

Rect centre_on(const Rect& m, std::uint32_t w0, std::uint32_t h0) {
    Rect r;
    // Dividing before multiplying cannot overflow, at the price of rounding down: a monitor 1366
    // wide allows 136 * 9 = 1224. The result never exceeds the monitor's width, so the unsigned
    // subtraction for x below cannot wrap; a wanted width of 1000 starts (1366 - 1000) / 2 = 183
    // pixels in.
    r.width = std::min((m.width / 10) * 9, w0);
    r.height = std::min((m.height / 10) * 9, h0);
    r.x = saturating_add(m.x, (m.width - r.width) / 2);
    r.y = saturating_add(m.y, (m.height - r.height) / 2);
    return r;
}

WindowPlacement choose_window_placement(const std::optional<SavedWindow>& saved,
                                        std::span<const Rect> monitors,
                                        const std::optional<Rect>& reference) {
    if (saved && saved->bounds && saved->bounds->width >= MIN_WIDTH && saved->bounds->height >= MIN_HEIGHT) {
        const Rect& b = *saved->bounds;
        // One monitor must show enough of the window by itself; overlaps are not summed. The saved
        // bounds are then used unchanged, even if part of them lies off the screen.
        for (const Rect& m : monitors)
            if (overlaps_enough(m, b))
                return Restore{b, saved->maximized};
        // The saved place is on no monitor, or none are listed, but the saved size is still
        // usable, so it is centred on the reference monitor for un-maximizing.
        std::optional<Rect> normal;
        if (reference)
            normal = centre_on(*reference, b.width, b.height);
        return Maximize{reference, normal};
    }
    // Without a usable saved size, normal stays empty and place_main_window falls back on the
    // window's current size.
    return Maximize{reference, std::nullopt};
}

std::string debug_text(const Rect& r) {
    return "Rect { x: " + std::to_string(r.x) + ", y: " + std::to_string(r.y) +
           ", width: " + std::to_string(r.width) + ", height: " + std::to_string(r.height) + " }";
}
std::string debug_text(const std::optional<Rect>& r) {
    return r ? "Some(" + debug_text(*r) + ")" : "None";
}
std::string debug_text(const std::optional<SavedWindow>& s) {
    if (!s)
        return "None";
    return "Some(SavedWindow { bounds: " + debug_text(s->bounds) +
           ", maximized: " + (s->maximized ? "true" : "false") + " })";
}
std::string debug_text(const WindowPlacement& p) {
    if (const auto* r = std::get_if<Restore>(&p))
        return "Restore { bounds: " + debug_text(r->bounds) +
               ", then_maximize: " + (r->then_maximize ? "true" : "false") + " }";
    const auto& m = std::get<Maximize>(p);
    return "Maximize { on: " + debug_text(m.on) + ", normal: " + debug_text(m.normal) + " }";
}
std::string debug_text(std::span<const Rect> monitors) {
    std::string out = "[";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (i)
            out += ", ";
        out += debug_text(monitors[i]);
    }
    return out + "]";
}

// The key names and nesting must stay in step with parse_saved_window. Only numbers, booleans and
// null are written as values, so nothing needs escaping.
std::string serialize_saved_window(const SavedWindow& s) {
    std::string out = "{\n  \"bounds\": ";
    if (s.bounds) {
        const Rect& b = *s.bounds;
        out += "{\n    \"x\": " + std::to_string(b.x) + ",\n    \"y\": " + std::to_string(b.y) +
               ",\n    \"width\": " + std::to_string(b.width) +
               ",\n    \"height\": " + std::to_string(b.height) + "\n  }";
    } else {
        out += "null";
    }
    out += ",\n  \"maximized\": ";
    out += s.maximized ? "true" : "false";
    out += "\n}";
    return out;
}

// ---- tracker ----

SavedWindow WindowStateTracker::snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}
bool WindowStateTracker::frozen() const {
    std::lock_guard lock(mu_);
    return frozen_;
}
void WindowStateTracker::freeze() {
    std::lock_guard lock(mu_);
    frozen_ = true;
}
void WindowStateTracker::set_bounds(const Rect& r) {
    std::lock_guard lock(mu_);
    if (!frozen_)
        state_.bounds = r;
}
void WindowStateTracker::set_maximized(bool maximized) {
    std::lock_guard lock(mu_);
    if (!frozen_)
        state_.maximized = maximized;
}
void WindowStateTracker::on_resized(const Rect& bounds, bool maximized, bool minimized) {
    std::lock_guard lock(mu_);
    // A resize reported while minimized is dropped whole, so the bounds and the maximized flag
    // keep their values from before.
    if (frozen_ || minimized)
        return;
    if (maximized) {
        state_.maximized = true; // keep the normal bounds to return to
    } else {
        state_.bounds = bounds;
        state_.maximized = false;
    }
}
void WindowStateTracker::on_moved(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                  bool maximized, bool minimized) {
    std::lock_guard lock(mu_);
    // A move during a maximize or a resize carries a size that is not the normal one; only a plain
    // move of the normal window updates the position.
    if (frozen_ || maximized || minimized || !state_.bounds)
        return;
    if (state_.bounds->width != width || state_.bounds->height != height)
        return;
    state_.bounds->x = x;
    state_.bounds->y = y;
}

// ---- the window ----

std::optional<fs::path> window_state_path(const std::optional<fs::path>& data_dir) {
    if (!data_dir || data_dir->empty())
        return std::nullopt;
    std::error_code ec;
    fs::create_directories(*data_dir, ec);
    // create_directories returns false for a directory that already exists, so success is judged
    // by the error code and a second look at the path.
    if (ec || !fs::is_directory(*data_dir, ec))
        return std::nullopt;
    return *data_dir / FILE_NAME;
}

void apply_window_bounds(Window& window, WindowStateTracker& tracker, const Rect& r) {
    // Position again after the resize: some window managers move a window when it grows.
    (void)window.set_outer_position(r.x, r.y);
    (void)window.set_inner_size(r.width, r.height);
    (void)window.set_outer_position(r.x, r.y);
    // Records the requested bounds, not what the window manager made of them; a later resize event
    // of the normal window replaces them.
    tracker.set_bounds(r);
}

void maximize_main_window(Window& window, WindowStateTracker& tracker) {
    if (auto r = window.maximize(); !r)
        log::warn(TARGET_DESKTOP, "Could not maximize the main window: " + r.error());
    // Only the flag changes, so normal bounds recorded earlier survive to be saved.
    tracker.set_maximized(true);
}

void place_main_window(Desktop& desktop, WindowStateTracker& tracker,
                       const std::optional<fs::path>& data_dir) {
    Window* main = desktop.window("main");
    if (!main) {
        log::error(TARGET_DESKTOP, "No \"main\" window to place; showing all");
        for (Window* w : desktop.windows())
            (void)w->show();
        return;
    }
    const std::optional<SavedWindow> saved = load_saved_window(data_dir);
    const std::vector<Rect> monitors = desktop.monitors();
    const std::optional<Rect> primary = desktop.primary_monitor();
    std::optional<Rect> reference = primary;
    // The first listed monitor stands in for a missing primary. With neither, reference stays
    // empty and nothing is centred.
    if (!reference && !monitors.empty())
        reference = monitors.front();
    const WindowPlacement placement = choose_window_placement(saved, monitors, reference);
    log::info(TARGET_DESKTOP, "Main window placement: " + debug_text(placement) + " (saved " +
                                  debug_text(saved) + ", monitors " +
                                  debug_text(std::span<const Rect>(monitors)) + ", primary " +
                                  debug_text(primary) + ")");

    if (const auto* r = std::get_if<Restore>(&placement)) {
        // The bounds go first, so the window has its normal size and place before it is maximized,
        // and the tracker knows them.
        apply_window_bounds(*main, tracker, r->bounds);
        if (r->then_maximize)
            maximize_main_window(*main, tracker);
    } else {
        const auto& m = std::get<Maximize>(placement);
        if (m.normal) {
            apply_window_bounds(*main, tracker, *m.normal);
        } else if (m.on) {
            // The current size is capped and centred on the monitor. If it cannot be read, the
            // window is maximized from where it is and the tracker gets no bounds here.
            if (auto size = main->inner_size())
                apply_window_bounds(*main, tracker, centre_on(*m.on, size->first, size->second));
        }
        maximize_main_window(*main, tracker);
    }
    // An unknown answer counts as not minimized.
    if (main->is_minimized().value_or(false))
        (void)main->unminimize();
    if (auto r = main->show(); !r)
        log::error(TARGET_DESKTOP, "Could not show the main window: " + r.error());
}

void handle_window_event(Window& window, WindowEvent event, WindowStateTracker& tracker,
                         const std::optional<fs::path>& data_dir) {
    if (window.label() != "main")
        return;
    switch (event) {
    case WindowEvent::Resized:
    case WindowEvent::Moved: {
        const auto pos = window.outer_position();
        const auto size = window.inner_size();
        // A rectangle needs both answers; when either is unknown the event is dropped rather than
        // recorded with made-up values.
        if (!pos || !size)
            return;
        const bool maximized = window.is_maximized().value_or(false);
        const bool minimized = window.is_minimized().value_or(false);
        if (event == WindowEvent::Resized)
            tracker.on_resized(Rect{pos->first, pos->second, size->first, size->second}, maximized,
                               minimized);
        else
            tracker.on_moved(pos->first, pos->second, size->first, size->second, maximized, minimized);
        return;
    }
    case WindowEvent::CloseRequested: {
        const std::optional<bool> maximized = window.is_maximized();
        // While the window is minimized its maximized answer is not used, so the flag tracked
        // before is what gets saved.
        if (!window.is_minimized().value_or(false)) {
            // A failed query keeps the flag tracked so far rather than forgetting a maximized window.
            if (maximized)
                tracker.set_maximized(*maximized);
        }
        save_window_state(&tracker, data_dir);
        // Freezing must follow the flag update above, which a frozen tracker would ignore. Any
        // later save then writes this same state.
        tracker.freeze();
        return;
    }
    }
}

void save_window_state(const WindowStateTracker* tracker, const std::optional<fs::path>& data_dir) {
    if (!tracker)
        return;
    // The snapshot is a copy taken under the lock, so the slow file write runs without holding up
    // event handling.
    const SavedWindow saved = tracker->snapshot();
    const auto path = window_state_path(data_dir);
    if (!path) {
        log::warn(TARGET_DESKTOP, std::string("No app data dir; ") + FILE_NAME + " not saved");
        return;
    }
    if (auto r = atomic_write(*path, serialize_saved_window(saved)); !r)
        log::warn(TARGET_DESKTOP, std::string("Failed to write ") + FILE_NAME + ": " + r.error());
}

} // namespace tobrel::window_state
