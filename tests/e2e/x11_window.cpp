// Test helper: lists or closes the top-level windows with a given title, as a window manager
// would close them (WM_DELETE_WINDOW).
// Usage: x11_window list <title>   prints "<id> <width> <height> <viewable>" per window
//        x11_window close <title>  exits 1 when no such window exists
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void collect(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (title == name) out.push_back(w);
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) collect(d, children[i], title, out);
        if (children) XFree(children);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    // Windows may vanish while the tree is walked; such errors are expected, not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<Window> found;
    collect(d, DefaultRootWindow(d), argv[2], found);
    if (std::strcmp(argv[1], "list") == 0) {
        for (Window w : found) {
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            std::printf("%lu %d %d %d\n", w, a.width, a.height, a.map_state == IsViewable ? 1 : 0);
        }
        XCloseDisplay(d);
        return 0;
    }
    if (found.empty()) {
        XCloseDisplay(d);
        return 1;
    }
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : found) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}
