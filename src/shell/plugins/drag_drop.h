#pragma once
// The window's file drag and drop, reported to the page as the events "drag-enter" {paths,
// position}, "drag-over" {position}, "drag-drop" {paths, position} and "drag-leave" (null), with
// positions in the window's physical pixels. Dropped files become readable once through fs|read_file.
#include "config/permissions.h"
#include "core/events.h"

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tobrel::shell::plugins {

inline constexpr const char* DRAG_ENTER_EVENT = "drag-enter";
inline constexpr const char* DRAG_OVER_EVENT = "drag-over";
inline constexpr const char* DRAG_DROP_EVENT = "drag-drop";
inline constexpr const char* DRAG_LEAVE_EVENT = "drag-leave";

// The sequence of one drag, independent of GTK: what reaches the page and which paths are granted.
class DragDropTracker {
public:
    DragDropTracker(EventSink& events, config::OneTimeReads& reads) : events_(events), reads_(reads) {}
    void enter(const std::vector<std::string>& paths, double x, double y);
    void over(double x, double y);
    void drop(const std::vector<std::string>& paths, double x, double y);
    void leave();
    bool inside() const { return inside_; }

private:
    EventSink& events_;
    config::OneTimeReads& reads_;
    bool inside_ = false;
};

// Takes over file drops on `view` (drags that start inside the page stay the page's own) and feeds
// them to a tracker that lives as long as the widget.
void attach_drag_drop(GtkWidget* view, EventSink& events, config::OneTimeReads& reads);

// The paths of a "text/uri-list" drop: local file: addresses only, percent-decoded and absolute.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

} // namespace tobrel::shell::plugins
