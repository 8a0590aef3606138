#include "shell/plugins/clipboard.h"

#include "shell/plugins/reply.h"

#include <gtk/gtk.h>

#include <cstring>
#include <future>

namespace tobrel::shell::plugins::clipboard {
namespace {

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

std::mutex OWN_TEXT_LOCK;
std::optional<std::string>& own_text() {
    static std::optional<std::string> text;
    return text;
}

// True while a window of this process owns the clipboard. On X11 the owner lookup also finds
// wrappers GDK made for other programs' windows, which are foreign.
bool owned_here() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return false;
    GdkWindow* owner = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    return owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

// What the clipboard held the last time this process owned it, and how many times it changed
// hands since. UI thread only.
struct Held {
    std::optional<std::string> text;
    std::vector<std::string> uris;
    int changes_since = 0;
};
std::optional<Held>& last_held() {
    static std::optional<Held> held;
    return held;
}

// Reads of a clipboard this process owns are answered inside the process, without waiting.
void remember_if_owned_here() {
    if (owned_here()) last_held() = Held{read_text(), read_file_uris(), 0};
}

// A clipboard manager takes the clipboard over right after its owner, so only the first program
// to own it after this process can be serving this application's content. From the next change
// on the same bytes are another program's own copy. A change that goes unreported keeps the
// record, which refuses rather than admits. `owner` is the new owner the change names (X11; none
// on Wayland, where only the current owner can be asked).
void on_owner_change(GdkWindow* owner) {
    if (owned_here()) {
        remember_if_owned_here();
    } else if (owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
        // This process owned it for a moment; the change that ended that has its own event.
    } else if (last_held() && ++last_held()->changes_since > 1) {
        last_held().reset();
    }
}

// Runs `fn` on the default main context (the UI thread) and waits for its answer.
template <class T> T on_ui_thread(std::function<T()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    struct Call {
        std::function<T()> fn;
        std::promise<T> result;
    } call{std::move(fn), {}};
    auto future = call.result.get_future();
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        c->result.set_value(c->fn());
        return G_SOURCE_REMOVE;
    }, &call);
    return future.get();
}

} // namespace

std::optional<std::string> read_text() {
    gchar* text = gtk_clipboard_wait_for_text(board());
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<Image> read_image() {
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(board());
    if (pixbuf == nullptr) return std::nullopt;
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    if (rgba == nullptr || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
        if (rgba) g_object_unref(rgba);
        return std::nullopt;
    }
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    const std::size_t row = std::size_t(image.width) * 4;
    image.rgba.resize(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.rgba.data() + y * row, pixels + std::size_t(y) * stride, row);
    }
    g_object_unref(rgba);
    return image;
}

std::vector<std::string> read_file_uris() {
    std::vector<std::string> out;
    gchar** uris = gtk_clipboard_wait_for_uris(board());
    for (gchar** u = uris; u && *u; ++u) out.emplace_back(*u);
    g_strfreev(uris);
    return out;
}

void write_text(const std::string& text) {
    gtk_clipboard_set_text(board(), text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(board());
    std::lock_guard lock(OWN_TEXT_LOCK);
    own_text() = text;
}

std::optional<std::string> own_text_on_clipboard() {
    std::optional<std::string> mine;
    {
        std::lock_guard lock(OWN_TEXT_LOCK);
        mine = own_text();
    }
    if (!mine) return std::nullopt;
    auto current = read_text();
    if (current != mine) return std::nullopt;
    return mine;
}

bool held_by_this_application() {
    watch_ownership();
    if (owned_here()) {
        remember_if_owned_here();
        return true;
    }
    const std::optional<Held>& held = last_held();
    return held && held->text == read_text() && held->uris == read_file_uris();
}

void watch_ownership() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    g_signal_connect(board(), "owner-change",
                     G_CALLBACK(+[](GtkClipboard*, GdkEventOwnerChange* e, gpointer) { on_owner_change(e->owner); }),
                     nullptr);
    remember_if_owned_here();
}

Result<std::string> GtkClipboardText::read_text() {
    auto text = on_ui_thread<std::optional<std::string>>([] { return clipboard::read_text(); });
    if (!text) return fail("The clipboard is empty.");
    return *text;
}

std::optional<std::string> GtkClipboardText::own_text_on_clipboard() {
    return on_ui_thread<std::optional<std::string>>([] { return clipboard::own_text_on_clipboard(); });
}

std::vector<std::string> GtkClipboardText::read_file_uris() {
    return on_ui_thread<std::vector<std::string>>([] { return clipboard::read_file_uris(); });
}

bool GtkClipboardText::held_by_this_application() {
    return on_ui_thread<bool>([] { return clipboard::held_by_this_application(); });
}

std::string image_reply_bytes(const Image& image) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((image.width >> (8 * i)) & 0xff);
        out[4 + i] = static_cast<char>((image.height >> (8 * i)) & 0xff);
    }
    out += image.rgba;
    return out;
}

namespace {

class ClipboardPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        using nlohmann::json;
        if (r.command == "read_text") {
            auto text = read_text();
            return reply(reply_json(text ? json(*text).dump() : "null"));
        }
        if (r.command == "read_image") {
            auto image = read_image();
            return reply(image ? reply_bytes(image_reply_bytes(*image)) : reply_json("null"));
        }
        if (r.command == "write_text") {
            auto args = json::parse(r.request.body, nullptr, false);
            if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
                return reply(reply_error("invalid args `text` for command `write_text`: expected a string"));
            }
            write_text(args["text"].get<std::string>());
            return reply(reply_json("null"));
        }
        reply(not_found(r));
    }
};

} // namespace

std::shared_ptr<Plugin> make_plugin() { return std::make_shared<ClipboardPlugin>(); }

} // namespace tobrel::shell::plugins::clipboard
