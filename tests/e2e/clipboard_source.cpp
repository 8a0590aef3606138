// Test helper: another program holding the X clipboard with several targets at once, as a file
// manager's copy does (x-special/gnome-copied-files beside text/uri-list), which xclip cannot.
// Usage: clipboard_source <target> <file with its bytes> [<target> <file>]...
// Prints "ready" once it owns the clipboard and serves it until it is stopped or loses it.
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Offer {
    std::string target;
    std::string bytes;
};

std::vector<Offer> offers;

void serve(GtkClipboard*, GtkSelectionData* data, guint index, gpointer) {
    if (index >= offers.size())
        return;
    const Offer& o = offers[index];
    gtk_selection_data_set(data, gdk_atom_intern(o.target.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(o.bytes.data()),
                           static_cast<gint>(o.bytes.size()));
}

void lost(GtkClipboard*, gpointer) {
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: clipboard_source <target> <file> [<target> <file>]...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 2;
        }
        offers.push_back({argv[i], std::string(std::istreambuf_iterator<char>(in), {})});
    }
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < offers.size(); ++i)
        targets.push_back({const_cast<gchar*>(offers[i].target.c_str()), 0, static_cast<guint>(i)});
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve,
                                     lost, nullptr)) {
        std::fprintf(stderr, "could not take the clipboard\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
