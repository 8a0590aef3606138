/*
 * Translates GTK's drag signals on a widget into enter, over, drop and leave events for the page.
 * GTK delivers the dragged addresses separately, so motion and drop only request them, and on_data
 * finishes the step once they arrive. The Glue object shared by the handlers records which request
 * is open, the last pointer position and a leave still waiting to be sent. DragDropTracker keeps
 * the page's view in order: over and leave are sent only between an enter and its end. Drags that
 * start in the widget itself or carry no file list are left to the widget's own handling.
 */
#include "shell/plugins/drag_drop.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace tobrel::shell::plugins {
namespace {

nlohmann::json position(double x, double y) {
    return {{"x", x}, {"y", y}};
}

} // namespace

void DragDropTracker::enter(const std::vector<std::string>& paths, double x, double y) {
    inside_ = true;
    events_.emit(DRAG_ENTER_EVENT, nlohmann::json{{"paths", paths}, {"position", position(x, y)}}.dump());
}

// Silent until enter was sent, since the page does not know the paths before that.
void DragDropTracker::over(double x, double y) {
    if (!inside_)
        return;
    events_.emit(DRAG_OVER_EVENT, nlohmann::json{{"position", position(x, y)}}.dump());
}

void DragDropTracker::drop(const std::vector<std::string>& paths, double x, double y) {
    inside_ = false;
    // Granted before the page hears of the drop, so its first read succeeds.
    for (const auto& p : paths)
        reads_.allow(p);
    events_.emit(DRAG_DROP_EVENT, nlohmann::json{{"paths", paths}, {"position", position(x, y)}}.dump());
}

// A leave after a drop sends nothing, because drop has already cleared inside_.
void DragDropTracker::leave() {
    if (!inside_)
        return;
    inside_ = false;
    events_.emit(DRAG_LEAVE_EVENT, "null");
}

namespace {

// GTK glue. GTK sends "drag-leave" right before "drag-drop", so a leave is held back to the next
// idle and dropped when a drop follows.
struct Glue {
    DragDropTracker tracker;
    bool entering = false; // data asked for the enter event
    bool dropping = false; // data asked for the drop
    // GLib source id of the waiting leave; 0 means there is none.
    guint pending_leave = 0;
    // Last position in physical pixels, kept because on_data reports this one and not the
    // coordinates of its own signal.
    double x = 0, y = 0;
};

bool is_file_drag(GtkWidget* view, GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx) == view)
        return false; // a drag inside the page
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        const bool uris = g_strcmp0(name, "text/uri-list") == 0;
        g_free(name);
        if (uris)
            return true;
    }
    return false;
}

// GTK reports logical pixels. With a scale factor of 2, (100, 40) is stored as (200, 80).
void physical(GtkWidget* view, gint x, gint y, Glue* g) {
    const int scale = gtk_widget_get_scale_factor(view);
    g->x = double(x) * scale;
    g->y = double(y) * scale;
}

// The id is reset so that a source is never removed twice; the idle callback resets it as well
// when it runs.
void cancel_leave(Glue* g) {
    if (g->pending_leave != 0) {
        g_source_remove(g->pending_leave);
        g->pending_leave = 0;
    }
}

gboolean on_motion(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer user) {
    auto* g = static_cast<Glue*>(user);
    if (!is_file_drag(view, ctx))
        return FALSE;
    // Handlers connected here run before the widget's built-in one, and stopping the emission
    // keeps that one from treating the same drag a second time.
    g_signal_stop_emission_by_name(view, "drag-motion");
    cancel_leave(g);
    physical(view, x, y, g);
    // Before the data arrives, further motion only updates the position, so enter reports the
    // latest one. The entering flag keeps each motion from asking again.
    if (g->tracker.inside()) {
        g->tracker.over(g->x, g->y);
    } else if (!g->entering) {
        g->entering = true;
        gtk_drag_get_data(view, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    // Tells the source that a copy would be accepted here; it goes with returning TRUE.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer user) {
    auto* g = static_cast<Glue*>(user);
    if (!is_file_drag(view, ctx))
        return;
    g_signal_stop_emission_by_name(view, "drag-leave");
    cancel_leave(g);
    g->pending_leave = g_idle_add(
        [](gpointer p) -> gboolean {
            auto* glue = static_cast<Glue*>(p);
            glue->pending_leave = 0;
            // Data that arrives after the drag has gone is then ignored by on_data instead of
            // producing a late enter.
            glue->entering = false;
            if (!glue->dropping)
                glue->tracker.leave();
            return G_SOURCE_REMOVE;
        },
        g);
}

// A usual run is motion, data (enter), motion (over), leave (held back), drop (leave cancelled),
// data (drop). The addresses are requested again because those from the enter are not kept.
// Returning TRUE accepts the drop, and on_data must then end it with gtk_drag_finish.
gboolean on_drop(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer user) {
    auto* g = static_cast<Glue*>(user);
    if (!is_file_drag(view, ctx))
        return FALSE;
    g_signal_stop_emission_by_name(view, "drag-drop");
    cancel_leave(g);
    physical(view, x, y, g);
    g->dropping = true;
    gtk_drag_get_data(view, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer user) {
    auto* g = static_cast<Glue*>(user);
    if (!g->entering && !g->dropping)
        return; // not asked for by us
    g_signal_stop_emission_by_name(view, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        std::string list;
        for (gchar** u = uris; *u; ++u)
            list += std::string(*u) + "\r\n";
        g_strfreev(uris);
        // Addresses that are not local files fall away here, so paths may be empty; the events are
        // sent even then.
        paths = paths_from_uri_list(list);
    }
    // Checked first because both flags can be set when the drop comes before the enter data. One
    // answer then settles both.
    if (g->dropping) {
        g->dropping = false;
        g->entering = false;
        // A quick drop can arrive before any enter was sent; the page still gets enter first.
        if (!g->tracker.inside())
            g->tracker.enter(paths, g->x, g->y);
        g->tracker.drop(paths, g->x, g->y);
        // Reports failure to the source when no path was usable. FALSE tells it not to delete its
        // data, as this is a copy.
        gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    } else {
        g->entering = false;
        g->tracker.enter(paths, g->x, g->y);
    }
}

} // namespace

void attach_drag_drop(GtkWidget* view, EventSink& events, config::OneTimeReads& reads) {
    auto* glue = new Glue{DragDropTracker(events, reads)};
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), glue);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), glue);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), glue);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), glue);
    // Ties the Glue object's life to the widget. The waiting leave has to be cancelled before the
    // delete, or the idle callback would run on freed memory.
    g_object_weak_ref(
        G_OBJECT(view),
        [](gpointer p, GObject*) {
            auto* g = static_cast<Glue*>(p);
            cancel_leave(g);
            delete g;
        },
        glue);
}

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    for (gchar** u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr); // local file: addresses only
        if (path != nullptr && g_path_is_absolute(path))
            paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

} // namespace tobrel::shell::plugins
