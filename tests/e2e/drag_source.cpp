// Test helper: a small window offering one or more files as text/uri-list, dragged with synthetic
// pointer input (XTest) onto the centre of the top-level window with a given title, then released.
// Usage: drag_source <file>... <target title>
// Exits 0 once the target accepted the drop, 1 when it refused it, 2 on bad use, 3 on timeout.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Drags files from a small GTK window onto another window by faking the pointer. main turns the
// paths into URIs, shows the source window and enters the GTK loop; a one-shot timer then runs
// start, which finds the target and hands over to tick, one pointer action per call. GTK sees the
// faked input as a real drag and answers through the on_ callbacks, which supply the URIs and
// settle the exit code. All of them share the single Drag on main's stack, which outlives the
// loop.
struct Drag {
    std::vector<std::string> uris;
    std::string title;
    Display* x = nullptr; // own connection for the synthetic input
    int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    int step = 0;
    // Stays 3 until a callback or start changes it, so 3 also means that no result has come in
    // yet.
    int exit_code = 3;
};

constexpr int STEPS = 25;

// Depth-first search that tests w before its children and returns the first exact title match, or
// 0 if there is none.
Window find_titled(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return w;
    }
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = find_titled(d, kids[i], title);
        if (kids)
            XFree(kids);
    }
    return found;
}

void move(Drag* g, int x, int y) {
    XTestFakeMotionEvent(g->x, -1, x, y, CurrentTime);
    // The GTK loop does not serve this connection, so requests would sit in its buffer without a
    // flush.
    XFlush(g->x);
}

// One pointer step per tick: press inside the source, glide to the target, linger, release.
gboolean tick(gpointer user) {
    auto* g = static_cast<Drag*>(user);
    const int s = g->step++;
    if (s == 0) {
        move(g, g->from_x, g->from_y);
    } else if (s == 1) {
        XTestFakeButtonEvent(g->x, 1, True, CurrentTime);
        XFlush(g->x);
    } else if (s <= STEPS + 1) {
        // s runs from 2 to 26 here, so f goes from 1/25 to exactly 1 and the last step lands on
        // the target point.
        const double f = double(s - 1) / STEPS;
        move(g, g->from_x + int((g->to_x - g->from_x) * f), g->from_y + int((g->to_y - g->from_y) * f));
    } else if (s <= STEPS + 6) {
        // s = 27 to 31 gives x offsets 0, 1, 0, 1, 0.
        move(g, g->to_x + (s - STEPS) % 2, g->to_y); // small moves over the target, ending on its centre
    } else {
        XTestFakeButtonEvent(g->x, 1, False, CurrentTime);
        XFlush(g->x);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean start(gpointer user) {
    auto* g = static_cast<Drag*>(user);
    Window target = find_titled(g->x, DefaultRootWindow(g->x), g->title);
    if (!target) {
        std::fprintf(stderr, "no window titled %s\n", g->title.c_str());
        g->exit_code = 2;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    XWindowAttributes a;
    XGetWindowAttributes(g->x, target, &a);
    Window child;
    // Converts the window's middle to root coordinates, which the faked motion uses.
    XTranslateCoordinates(g->x, target, DefaultRootWindow(g->x), a.width / 2, a.height / 2, &g->to_x,
                          &g->to_y, &child);
    g_timeout_add(30, tick, g);
    return G_SOURCE_REMOVE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    std::vector<gchar*> list;
    for (auto& u : static_cast<Drag*>(p)->uris)
        list.push_back(const_cast<gchar*>(u.c_str()));
    // GTK expects a null-terminated array; the entries only borrow the strings held in uris.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

// GTK emits drag-failed before drag-end, so the 1 set here is in place when on_end runs. FALSE
// leaves GTK's default failure handling on.
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
    static_cast<Drag*>(p)->exit_code = 1;
    return FALSE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer p) {
    auto* g = static_cast<Drag*>(p);
    if (g->exit_code == 3)
        g->exit_code = 0;
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    gtk_init(&argc, &argv);
    Drag g;
    for (int i = 1; i < argc - 1; ++i) {
        // Needs an absolute path; a relative one yields null.
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri)
            return 2;
        g.uris.emplace_back(uri);
        g_free(uri);
    }
    g.title = argv[argc - 1];
    g.x = XOpenDisplay(nullptr);
    if (!g.x)
        return 2;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(win), 120, 80);
    // On a 1280x720 screen this gives (1140, 620), with the press point at (1200, 660), the middle
    // of the 120x80 window.
    const int sx = DisplayWidth(g.x, DefaultScreen(g.x)) - 140,
              sy = DisplayHeight(g.x, DefaultScreen(g.x)) - 100;
    gtk_window_move(GTK_WINDOW(win), sx, sy);
    g.from_x = sx + 60;
    g.from_y = sy + 40;
    GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(win, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(win, "drag-data-get", G_CALLBACK(on_data_get), &g);
    g_signal_connect(win, "drag-failed", G_CALLBACK(on_failed), &g);
    g_signal_connect(win, "drag-end", G_CALLBACK(on_end), &g);
    gtk_widget_show_all(win);
    // The delay lets the window appear before the press.
    g_timeout_add(300, start, &g);
    g_timeout_add_seconds(
        20,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    XCloseDisplay(g.x);
    return g.exit_code;
}
