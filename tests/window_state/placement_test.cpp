/*
 * Pins the pure decision of where the main window opens, without any window or display. A saved
 * rectangle is restored if it is large enough and still overlaps a monitor sufficiently; otherwise
 * the window is maximized on the reference monitor, with a centred normal rectangle when a usable
 * size was saved. The centring and the text form used in messages have tests of their own.
 */
#include "window_state/window_state.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tobrel::window_state;

namespace {

struct Case {
    const char* name;
    std::optional<SavedWindow> saved;
    std::vector<Rect> monitors;
    // The monitor to maximize on and centre in; it need not appear in monitors, as the last row
    // shows.
    std::optional<Rect> reference;
    WindowPlacement expected;
};

const Rect FHD{0, 0, 1920, 1080};
SavedWindow at(Rect b, bool maximized = false) {
    return SavedWindow{b, maximized};
}

} // namespace

TEST(Placement, DecisionTable) {
    constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
    // The limits are inclusive: at least 100 by 50 of overlap and a saved size of at least 400 by
    // 300. A left edge at 1821 leaves 1920 - 1821 = 99 and fails, 1820 passes; from the left,
    // -1100 + 1200 = 100 passes. Centring gives (1920 - 1200) / 2 = 360 and (1080 - 800) / 2 =
    // 140. An oversized window shrinks to 1728 by 972, which puts it at 96,54. In the last row x
    // would be I32_MAX - 10 + 360 and is held at I32_MAX.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {FHD}, FHD, Maximize{FHD, std::nullopt}},
        {"no file, no monitors", std::nullopt, {}, std::nullopt, Maximize{std::nullopt, std::nullopt}},
        {"saved on the monitor", at({100, 60, 1200, 800}), {FHD}, FHD, Restore{{100, 60, 1200, 800}, false}},
        {"saved maximized", at({100, 60, 1200, 800}, true), {FHD}, FHD, Restore{{100, 60, 1200, 800}, true}},
        {"monitor removed: centred on the reference",
         at({3000, 100, 1200, 800}, true),
         {FHD},
         FHD,
         Maximize{FHD, Rect{360, 140, 1200, 800}}},
        {"second monitor still there",
         at({3000, 100, 1200, 800}),
         {FHD, {1920, 0, 1920, 1080}},
         FHD,
         Restore{{3000, 100, 1200, 800}, false}},
        {"overlap 99 wide", at({1821, 0, 1200, 800}), {FHD}, FHD, Maximize{FHD, Rect{360, 140, 1200, 800}}},
        {"overlap exactly 100 by 50",
         at({1820, 1030, 1200, 800}),
         {FHD},
         FHD,
         Restore{{1820, 1030, 1200, 800}, false}},
        {"overlap 49 high", at({0, 1031, 1200, 800}), {FHD}, FHD, Maximize{FHD, Rect{360, 140, 1200, 800}}},
        {"left of the monitor",
         at({-1150, 0, 1200, 800}),
         {FHD},
         FHD,
         Maximize{FHD, Rect{360, 140, 1200, 800}}},
        {"overlap from the left",
         at({-1100, 0, 1200, 800}),
         {FHD},
         FHD,
         Restore{{-1100, 0, 1200, 800}, false}},
        {"too narrow", at({100, 60, 399, 800}, true), {FHD}, FHD, Maximize{FHD, std::nullopt}},
        {"too low", at({100, 60, 1200, 299}), {FHD}, FHD, Maximize{FHD, std::nullopt}},
        {"smallest kept", at({100, 60, 400, 300}), {FHD}, FHD, Restore{{100, 60, 400, 300}, false}},
        {"no bounds, maximized", SavedWindow{std::nullopt, true}, {FHD}, FHD, Maximize{FHD, std::nullopt}},
        {"huge and off screen: shrunk to 9/10",
         at({5000, 5000, 3000, 2000}),
         {FHD},
         FHD,
         Maximize{FHD, Rect{96, 54, 1728, 972}}},
        {"off screen, no reference",
         at({5000, 5000, 1200, 800}),
         {},
         std::nullopt,
         Maximize{std::nullopt, std::nullopt}},
        {"huge bounds far away do not overflow",
         at({I32_MAX, I32_MAX, 4294967295u, 4294967295u}),
         {FHD},
         FHD,
         Maximize{FHD, Rect{96, 54, 1728, 972}}},
        {"monitor at the far right saturates x",
         at({0, 0, 1200, 800}),
         {},
         Rect{I32_MAX - 10, 0, 1920, 1080},
         Maximize{Rect{I32_MAX - 10, 0, 1920, 1080}, Rect{I32_MAX, 140, 1200, 800}}},
    };
    for (const Case& c : cases) {
        const WindowPlacement got = choose_window_placement(c.saved, c.monitors, c.reference);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << debug_text(got) << ", expected "
                                   << debug_text(c.expected);
    }
}

TEST(Placement, CentringOfTheCurrentSize) {
    // The free space is halved: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. The next case
    // adds the monitor's origin and truncates again: 10 + (1925 - 1728) / 2 = 108 and 20 + (1085 -
    // 972) / 2 = 76.
    EXPECT_EQ(centre_on(FHD, 800, 600), (Rect{560, 240, 800, 600}));
    // Truncating division before the multiplication: 1925 / 10 * 9 = 1728.
    EXPECT_EQ(centre_on(Rect{10, 20, 1925, 1085}, 5000, 5000), (Rect{108, 76, 1728, 972}));
    // A monitor left of the origin has a negative x, and the offset is added to it: -1920 + 560 =
    // -1360.
    EXPECT_EQ(centre_on(Rect{-1920, 0, 1920, 1080}, 800, 600), (Rect{-1360, 240, 800, 600}));
}

TEST(Placement, DebugText) {
    // The start-up log line contains these texts, so a change of format also breaks the log checks
    // in the tests of placement at start-up.
    EXPECT_EQ(debug_text(WindowPlacement{Restore{{100, 60, 1200, 800}, false}}),
              "Restore { bounds: Rect { x: 100, y: 60, width: 1200, height: 800 }, then_maximize: false }");
    EXPECT_EQ(debug_text(WindowPlacement{Maximize{Rect{0, 0, 2560, 1440}, std::nullopt}}),
              "Maximize { on: Some(Rect { x: 0, y: 0, width: 2560, height: 1440 }), normal: None }");
    const std::vector<Rect> two{FHD, {1920, 0, 10, 10}};
    EXPECT_EQ(
        debug_text(std::span<const Rect>(two)),
        "[Rect { x: 0, y: 0, width: 1920, height: 1080 }, Rect { x: 1920, y: 0, width: 10, height: 10 }]");
    EXPECT_EQ(debug_text(std::optional<SavedWindow>{}), "None");
    EXPECT_EQ(debug_text(std::optional<SavedWindow>{SavedWindow{std::nullopt, true}}),
              "Some(SavedWindow { bounds: None, maximized: true })");
}
