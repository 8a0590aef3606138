/*
 * Covers the saved window state from its JSON text to the events that update it. The first tests
 * fix the written bytes and the rules for reading them; the later ones drive placement, window
 * events and saving with fake windows and a temporary directory. The tracker links those steps:
 * placement fills it, move and resize events update it, and a close or exit save writes it to
 * window-state.json. Log records are captured, since trouble shows there and not in a return
 * value.
 */
#include "window_state/window_state.h"

#include "core/log.h"
#include "support/temp_dir.h"
#include "window_state/fake_window.h"
#include "window_state/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace tobrel;
using namespace tobrel::window_state;
using tobrel::testing::list_dir;
using tobrel::testing::LogCapture;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;

namespace {

// Serves both as the expected output of the writer and as the file that the restore test starts
// from. There is no newline at the end.
const char* SAVED_100_60 =
    "{\n  \"bounds\": {\n    \"x\": 100,\n    \"y\": 60,\n    \"width\": 1200,\n    \"height\": "
    "800\n  },\n  \"maximized\": false\n}";

} // namespace

TEST(WindowStateFile, ExactBytesAndRoundTrip) {
    const SavedWindow s{Rect{100, 60, 1200, 800}, false};
    EXPECT_EQ(serialize_saved_window(s), SAVED_100_60);
    EXPECT_EQ(serialize_saved_window(SavedWindow{std::nullopt, true}),
              "{\n  \"bounds\": null,\n  \"maximized\": true\n}");
    // The limits of the signed position and the unsigned size must survive the round trip. A
    // height of 0 parses as well; sizes too small to use are turned down later, when the placement
    // is chosen.
    const SavedWindow extremes{Rect{-2147483647 - 1, 2147483647, 4294967295u, 0}, true};
    EXPECT_EQ(*parse_saved_window(serialize_saved_window(extremes)), extremes);
}

TEST(WindowStateFile, ReadingRules) {
    struct Row {
        const char* text;
        std::optional<SavedWindow> ok; // none: a parse error containing `error`
        // Matched as a part of the message, so an empty text accepts whatever the error says and
        // checks just that parsing fails.
        const char* error = "";
    };
    const Rect r{1, 2, 3, 4};
    // Bounds may be absent or null, but maximized is required. Both structs may also be written as
    // arrays in field order, unknown keys are skipped and repeated ones refused. Columns count
    // from 1: {"bounds":null} has 15 characters, and the missing field is reported at its closing
    // brace; in the row with trailing text, the x is character 21.
    const std::vector<Row> rows = {
        {R"({"maximized":false})", SavedWindow{std::nullopt, false}},
        {R"({"bounds":null,"maximized":true})", SavedWindow{std::nullopt, true}},
        {R"({"maximized":true,"bounds":[1,2,3,4],"extra":{"a":[1]}})", SavedWindow{r, true}},
        {R"([null,true])", SavedWindow{std::nullopt, true}},
        {R"([[1,2,3,4],false])", SavedWindow{r, false}},
        {"  {\"bounds\":{\"height\":4,\"width\":3,\"y\":2,\"x\":1},\"maximized\":false}\n",
         SavedWindow{r, false}},
        {R"({"bounds":null})", std::nullopt, "missing field `maximized` at line 1 column 15"},
        {R"({"maximized":true,"maximized":false})", std::nullopt, "duplicate field `maximized`"},
        {R"({"bounds":{"x":1,"y":2,"width":3},"maximized":true})", std::nullopt, "missing field `height`"},
        {R"({"bounds":{"x":1,"x":1,"y":2,"width":3,"height":4},"maximized":true})", std::nullopt,
         "duplicate field `x`"},
        {R"({"bounds":{"x":2147483648,"y":2,"width":3,"height":4},"maximized":true})", std::nullopt,
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"bounds":{"x":1,"y":2,"width":-3,"height":4},"maximized":true})", std::nullopt,
         "invalid value: integer `-3`, expected u32"},
        {R"({"bounds":{"x":1.5,"y":2,"width":3,"height":4},"maximized":true})", std::nullopt,
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"maximized":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
        {R"([null])", std::nullopt, "invalid length 1, expected struct SavedWindow with 2 elements"},
        {R"([null,true,1])", std::nullopt, "trailing characters"},
        {R"({"maximized":false} x)", std::nullopt, "trailing characters at line 1 column 21"},
        {R"({"maximized":fal)", std::nullopt, ""},
        {"", std::nullopt, "EOF while parsing a value"},
    };
    for (const Row& row : rows) {
        auto got = parse_saved_window(row.text);
        if (row.ok) {
            // ASSERT leaves the test here, because the lines after it read the value or the error
            // that must then exist.
            ASSERT_TRUE(got) << row.text << ": " << got.error();
            EXPECT_EQ(*got, *row.ok) << row.text;
        } else {
            ASSERT_FALSE(got) << row.text;
            EXPECT_NE(got.error().find(row.error), std::string::npos) << row.text << ": " << got.error();
        }
    }
}

TEST(WindowStateFile, LoadWarnsOnceOnABadFileAndStaysQuietWhenMissing) {
    // Declared first and so destroyed last: records are captured until the other objects are gone,
    // and then standard output is put back.
    LogCapture cap;
    TempDir tmp;
    EXPECT_FALSE(load_saved_window(tmp.path()));
    EXPECT_TRUE(cap.rec->take().empty());
    // Valid JSON without the required field, so it is the reading rules that refuse the file and
    // not its syntax.
    write_file(tmp / "window-state.json", R"({"bounds":null})");
    EXPECT_FALSE(load_saved_window(tmp.path()));
    const auto lines = cap.rec->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("[WARN][app_lib::window_state] window-state.json did not parse, opening maximized: "
                      "missing field `maximized` at line 1 column 15"),
        std::string::npos)
        << lines[0];
    // With no data directory there is nothing to read, which gives the same empty result as a
    // missing file.
    EXPECT_FALSE(load_saved_window(std::nullopt));
}

TEST(WindowStateRun, NoFileMaximizesOverCentredCurrentSize) {
    LogCapture cap;
    TempDir tmp;
    FakeWindow w;
    FakeDesktop d;
    d.list = {&w};
    WindowStateTracker tracker;
    place_main_window(d, tracker, tmp / "data"); // the directory is created
    // With nothing saved, the window's current 800 by 600 is centred on the 1920 by 1080 screen:
    // (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. The position is set before and after the
    // size, and the window is shown last, so it appears in its final place.
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"move 560,240", "size 800x600", "move 560,240", "maximize", "show"}));
    // The tracker holds the centred rectangle beside the maximized flag, so the window has a
    // normal size to return to.
    EXPECT_EQ(tracker.snapshot(), (SavedWindow{Rect{560, 240, 800, 600}, true}));
    const auto lines = cap.rec->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("[INFO][app_lib::window_state::desktop] Main window placement: Maximize { on: "
                      "Some(Rect { x: 0, y: 0, width: 1920, height: 1080 }), normal: None } (saved None, "
                      "monitors [Rect { x: 0, y: 0, width: 1920, height: 1080 }], primary Some(Rect { x: 0, "
                      "y: 0, width: 1920, height: 1080 }))"),
        std::string::npos)
        << lines[0];
}

TEST(WindowStateRun, RestoreTrackCloseAndExitSaveTheSameBytes) {
    LogCapture cap;
    TempDir tmp;
    write_file(tmp / "window-state.json", SAVED_100_60);
    FakeWindow w, other;
    other.name = "other";
    FakeDesktop d;
    d.list = {&w, &other};
    d.primary.reset(); // the first monitor stands in
    WindowStateTracker tracker;
    // A minimized window must be brought back before it is shown. The saved flag is false, so
    // maximize is absent from the calls.
    w.minimized = true;
    place_main_window(d, tracker, tmp.path());
    EXPECT_EQ(w.calls, (std::vector<std::string>{"move 100,60", "size 1200x800", "move 100,60", "unminimize",
                                                 "show"}));

    // A plain move follows the window; a move with a different size (mid-resize) does not.
    w.pos = {150, 70};
    handle_window_event(w, WindowEvent::Moved, tracker, tmp.path());
    // The tracked size is still 1200 by 800, so this move to 10,10 is ignored and 150,70 stays.
    // The Resized event after it takes position and size together.
    w.size = {1000, 700};
    w.pos = {10, 10};
    handle_window_event(w, WindowEvent::Moved, tracker, tmp.path());
    EXPECT_EQ(tracker.snapshot(), (SavedWindow{Rect{150, 70, 1200, 800}, false}));
    handle_window_event(w, WindowEvent::Resized, tracker, tmp.path());
    EXPECT_EQ(tracker.snapshot(), (SavedWindow{Rect{10, 10, 1000, 700}, false}));
    // Maximized: the normal bounds stay; moves while maximized change nothing.
    w.maximized = true;
    w.pos = {0, 0};
    w.size = {1920, 1050};
    handle_window_event(w, WindowEvent::Resized, tracker, tmp.path());
    handle_window_event(w, WindowEvent::Moved, tracker, tmp.path());
    EXPECT_EQ(tracker.snapshot(), (SavedWindow{Rect{10, 10, 1000, 700}, true}));
    // Events of other windows are ignored.
    other.pos = {5, 5};
    // The event carries the window it belongs to, and only the one labelled main feeds the
    // tracker.
    handle_window_event(other, WindowEvent::Resized, tracker, tmp.path());
    EXPECT_EQ(tracker.snapshot(), (SavedWindow{Rect{10, 10, 1000, 700}, true}));

    // Closing saves at once; the save at exit further down must then produce the same bytes.
    handle_window_event(w, WindowEvent::CloseRequested, tracker, tmp.path());
    const std::string expected = "{\n  \"bounds\": {\n    \"x\": 10,\n    \"y\": 10,\n    \"width\": 1000,\n "
                                 "   \"height\": 700\n  },\n  "
                                 "\"maximized\": true\n}";
    EXPECT_EQ(read_file(tmp / "window-state.json"), expected);
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"window-state.json"}); // no temporary left
    // During shutdown the window changes, but the frozen tracker keeps what the exit save writes.
    w.maximized = false;
    w.pos = {300, 300};
    w.size = {640, 480};
    handle_window_event(w, WindowEvent::Resized, tracker, tmp.path());
    save_window_state(&tracker, tmp.path());
    EXPECT_EQ(read_file(tmp / "window-state.json"), expected);
}

TEST(WindowStateRun, CloseWhileMinimizedOrUnreadableKeepsTheTrackedFlag) {
    TempDir tmp;
    FakeWindow w;
    WindowStateTracker tracker;
    // The tracker is filled by hand, without a placement, so that its flag contradicts what the
    // window reports.
    tracker.set_bounds(Rect{1, 2, 800, 600});
    tracker.set_maximized(true);
    w.minimized = true;
    w.maximized = false;
    // A minimized window reports maximized as false here. Taking that over would make the next
    // start forget that the window was maximized, so the tracked flag is written.
    handle_window_event(w, WindowEvent::CloseRequested, tracker, tmp.path());
    EXPECT_TRUE(parse_saved_window(read_file(tmp / "window-state.json"))->maximized);

    // A fresh tracker, because the close above has already frozen the first one.
    WindowStateTracker second;
    second.set_maximized(true);
    w.minimized = false;
    w.maximized.reset(); // the query failed
    handle_window_event(w, WindowEvent::CloseRequested, second, tmp.path());
    EXPECT_TRUE(parse_saved_window(read_file(tmp / "window-state.json"))->maximized);
}

TEST(WindowStateRun, TroubleIsLoggedAndNeverStops) {
    LogCapture cap;
    TempDir tmp;
    FakeWindow w;
    // No window answers to the label main, so placement logs an error and shows the windows there
    // are, rather than leaving the program without a visible one.
    w.name = "settings";
    FakeDesktop d;
    d.list = {&w};
    WindowStateTracker tracker;
    place_main_window(d, tracker, tmp.path());
    EXPECT_TRUE(w.shown);
    auto lines = cap.rec->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("[ERROR][app_lib::window_state::desktop] No \"main\" window to place; showing all"),
        std::string::npos);

    FakeWindow main;
    main.fail_maximize = true;
    d.list = {&main};
    place_main_window(d, tracker, tmp.path());
    EXPECT_TRUE(tracker.snapshot().maximized); // recorded although the window manager refused
    lines = cap.rec->take();
    // The first record is the usual placement line; the warning follows it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(
                  "[WARN][app_lib::window_state::desktop] Could not maximize the main window: not allowed"),
              std::string::npos);

    write_file(tmp / "file", "x");
    // A regular file stands where a parent directory is needed, so creating sub fails and the save
    // ends with a single record.
    save_window_state(&tracker, tmp / "file" / "sub"); // the data directory cannot be made
    lines = cap.rec->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("No app data dir; window-state.json not saved"), std::string::npos);

    std::filesystem::create_directory(tmp / "blocked");
    // A file cannot be renamed over a directory. The temporary file can still be written, so the
    // failure comes from the last step, and the message names that step.
    std::filesystem::create_directory(tmp / "blocked" / "window-state.json"); // a directory in the way
    std::filesystem::create_directory(tmp / "blocked" / "window-state.json" / "x");
    save_window_state(&tracker, tmp / "blocked");
    lines = cap.rec->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to write window-state.json: Failed to rename temp file: "),
              std::string::npos)
        << lines[0];
}
