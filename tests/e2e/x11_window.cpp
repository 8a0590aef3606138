// Test helper: lists or closes the top-level windows with a given title, as a window manager
// would close them (WM_DELETE_WINDOW).
// Usage: x11_window list <title>   prints "<id> <width> <height> <viewable>" per window
//        x11_window close <title>  exits 1 when no such window exists
//        x11_window drag <title> <x1> <y1> <x2> <y2> [button [hold_ms]]
//                                  presses the first button at (x1, y1) of the window, moves to
//                                  (x2, y2) in small steps and releases it: real pointer input;
//                                  with hold_ms it first prints the window's origin on the screen
//                                  and holds the button down that long at (x2, y2) before release
//                                  (with TOBREL_X11_TIMES=<file>, each motion's point and the
//                                  wall-clock ms it was sent are appended to that file)
//        x11_window type <title> <text>
//                                  gives the window the keyboard focus and types the text (ASCII)
//                                  as real key presses, with Shift where the keymap needs it
//        x11_window key <title> <combo>
//                                  the same for one key with modifiers, as "ctrl+a" or "Return"
//        x11_window focus <title> <pid>
//                                  raises the window of that title whose process (_NET_WM_PID) is
//                                  pid and gives it the keyboard focus: one device among several
//        x11_window shot <file.ppm>
//                                  writes the whole screen as a binary PPM
//        x11_window hide <pid> / x11_window show <pid>
//                                  marks the top-level windows of that process minimised (or not)
//                                  as a window manager does: _NET_WM_STATE_HIDDEN
//        x11_window move <pid> <x> <y>
//                                  moves the pointer to (x, y) of that process's top-level window
//                                  (real pointer input, no button) and prints the wall-clock time
//                                  in milliseconds at which the motion was sent
//        x11_window wheel <pid> <x> <y> <button>
//                                  the same, then one click of the wheel there (button 4 up, 5 down,
//                                  6 left, 7 right: press and release, as the X server reports a
//                                  wheel) and prints the wall-clock milliseconds of the press
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void collect(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (title == name)
            out.push_back(w);
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i)
            collect(d, children[i], title, out);
        if (children)
            XFree(children);
    }
}

} // namespace

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int drag(Display* d, Window w, int x1, int y1, int x2, int y2, unsigned button, int hold_ms) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    if (hold_ms > 0) {
        std::printf("%d %d\n", rx, ry);
        std::fflush(stdout);
    }
    // With TOBREL_X11_TIMES set, each motion's window point and the wall-clock time (ms) it was sent
    // are appended to that file, for benchmarks that time input to the painted frame.
    FILE* times =
        std::getenv("TOBREL_X11_TIMES") ? std::fopen(std::getenv("TOBREL_X11_TIMES"), "a") : nullptr;
    auto move = [&](int x, int y) {
        const auto sent = std::chrono::system_clock::now().time_since_epoch();
        XTestFakeMotionEvent(d, -1, rx + x, ry + y, CurrentTime);
        XFlush(d);
        if (times)
            std::fprintf(times, "%d %d %.3f\n", x, y,
                         std::chrono::duration<double, std::milli>(sent).count());
    };
    move(x1, y1);
    pause(150);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XFlush(d);
    pause(150);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
        move(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
        pause(40);
    }
    move(x2 + 1, y2);
    pause(200);
    move(x2, y2);
    pause(200 + hold_ms);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
    if (times)
        std::fclose(times);
    pause(200);
    return 0;
}

void focus(Display* d, Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx + a.width / 2, ry + a.height / 2, CurrentTime);
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XFlush(d);
    pause(200);
}

void tap(Display* d, KeyCode code, const std::vector<KeyCode>& modifiers) {
    for (KeyCode m : modifiers)
        XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        XTestFakeKeyEvent(d, *m, False, CurrentTime);
    XFlush(d);
    pause(30);
}

int type_text(Display* d, const char* text) {
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (const char* c = text; *c; ++c) {
        const KeySym sym = static_cast<unsigned char>(*c); // Latin-1 key symbols are the characters
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code == 0)
            return 4;
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        tap(d, code, shifted ? std::vector<KeyCode>{shift} : std::vector<KeyCode>{});
    }
    return 0;
}

int press_combo(Display* d, const std::string& combo) {
    std::vector<KeyCode> modifiers;
    std::string rest = combo;
    for (auto plus = rest.find('+'); plus != std::string::npos; plus = rest.find('+')) {
        const std::string m = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        modifiers.push_back(XKeysymToKeycode(d, m == "ctrl"    ? XK_Control_L
                                                : m == "shift" ? XK_Shift_L
                                                               : XK_Alt_L));
    }
    KeySym sym = XStringToKeysym(rest.c_str());
    if (sym == NoSymbol)
        return 4;
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0)
        return 4;
    tap(d, code, modifiers);
    return 0;
}

// The top-level windows (children of the root) whose _NET_WM_PID is `pid`.
std::vector<Window> windows_of(Display* d, unsigned long pid) {
    std::vector<Window> out;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return out;
    for (unsigned i = 0; i < n; ++i) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (count == 1 && *reinterpret_cast<unsigned long*>(data) == pid)
                out.push_back(children[i]);
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return out;
}

int set_hidden(Display* d, unsigned long pid, bool hidden) {
    const std::vector<Window> found = windows_of(d, pid);
    if (found.empty())
        return 1;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom value = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    for (Window w : found)
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                        hidden ? 1 : 0);
    XFlush(d);
    return 0;
}

int move_pointer(Display* d, unsigned long pid, int x, int y, unsigned wheel_button = 0) {
    // The process's largest shown window: GTK keeps small unmapped helper windows too.
    Window target = None;
    long best = 0;
    for (Window w : windows_of(d, pid)) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
            continue;
        if (long(a.width) * a.height > best) {
            best = long(a.width) * a.height;
            target = w;
        }
    }
    if (target == None)
        return 1;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    auto sent = std::chrono::system_clock::now().time_since_epoch();
    XTestFakeMotionEvent(d, -1, rx + x, ry + y, CurrentTime);
    XSync(d, False);
    if (wheel_button != 0) {
        sent = std::chrono::system_clock::now().time_since_epoch();
        XTestFakeButtonEvent(d, wheel_button, True, CurrentTime);
        XTestFakeButtonEvent(d, wheel_button, False, CurrentTime);
        XSync(d, False);
    }
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(sent).count());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "move") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const int rc =
            move_pointer(d, std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]), std::atoi(argv[4]));
        XCloseDisplay(d);
        return rc;
    }
    if (argc == 6 && std::strcmp(argv[1], "wheel") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const int rc = move_pointer(d, std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]),
                                    std::atoi(argv[4]), unsigned(std::atoi(argv[5])));
        XCloseDisplay(d);
        return rc;
    }
    if (argc == 3 && (std::strcmp(argv[1], "hide") == 0 || std::strcmp(argv[1], "show") == 0)) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const int rc = set_hidden(d, std::strtoul(argv[2], nullptr, 10), argv[1][0] == 'h');
        XCloseDisplay(d);
        return rc;
    }
    if (argc == 4 && (std::strcmp(argv[1], "type") == 0 || std::strcmp(argv[1], "key") == 0)) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::vector<Window> found;
        collect(d, DefaultRootWindow(d), argv[2], found);
        int rc = 1;
        if (!found.empty()) {
            focus(d, found.front());
            rc = argv[1][0] == 't' ? type_text(d, argv[3]) : press_combo(d, argv[3]);
        }
        pause(100);
        XCloseDisplay(d);
        return rc;
    }
    if (argc == 4 && std::strcmp(argv[1], "focus") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::vector<Window> found;
        collect(d, DefaultRootWindow(d), argv[2], found);
        const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
        const unsigned long wanted = std::strtoul(argv[3], nullptr, 10);
        int rc = 1;
        for (Window w : found) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                                   &data) == Success &&
                data && n == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) == wanted) {
                XRaiseWindow(d, w);
                focus(d, w);
                rc = 0;
            }
            if (data)
                XFree(data);
            if (rc == 0)
                break;
        }
        XCloseDisplay(d);
        return rc;
    }
    // drag TITLE X1 Y1 X2 Y2 [BUTTON [HOLD_MS]]: the first button unless another is named (3 is the
    // right one).
    if (argc >= 7 && argc <= 9 && std::strcmp(argv[1], "drag") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::vector<Window> found;
        collect(d, DefaultRootWindow(d), argv[2], found);
        int rc = found.empty()
                     ? 1
                     : drag(d, found.front(), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                            std::atoi(argv[6]), argc >= 8 ? unsigned(std::atoi(argv[7])) : 1u,
                            argc == 9 ? std::atoi(argv[8]) : 0);
        XCloseDisplay(d);
        return rc;
    }
    if (argc == 3 && std::strcmp(argv[1], "shot") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return 3;
        XWindowAttributes a;
        XGetWindowAttributes(d, DefaultRootWindow(d), &a);
        XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        std::FILE* f = img ? std::fopen(argv[2], "wb") : nullptr;
        if (!f) {
            if (img)
                XDestroyImage(img);
            XCloseDisplay(d);
            return 1;
        }
        std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>((p & img->red_mask) >> 16),
                                              static_cast<unsigned char>((p & img->green_mask) >> 8),
                                              static_cast<unsigned char>(p & img->blue_mask)};
                std::fwrite(rgb, 1, 3, f);
            }
        }
        std::fclose(f);
        XDestroyImage(img);
        XCloseDisplay(d);
        return 0;
    }
    if (argc != 3)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 3;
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
