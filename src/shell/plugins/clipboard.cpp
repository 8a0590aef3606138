#include "shell/plugins/clipboard.h"

#include "images/codec.h"
#include "shell/plugins/reply.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <future>

namespace tobrel::shell::plugins::clipboard {
namespace {

GtkClipboard* board() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// A Wayland clipboard belongs to a seat: GTK's reads and writes go through the seat's data device
// and crash in GTK on a display that has none (a headless compositor, a kiosk without input).
bool has_seat() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && gdk_display_get_default_seat(display) != nullptr;
}

std::mutex OWN_TEXT_LOCK;
std::optional<std::string>& own_text() {
    static std::optional<std::string> text;
    return text;
}

// True while a window of this process owns the clipboard. On X11 the owner lookup also finds
// wrappers GDK made for other programs' windows, which are foreign.
bool owned_here() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !has_seat())
        return false;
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
    if (owned_here())
        last_held() = Held{read_text(), read_file_uris(), 0};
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
    if (g_main_context_is_owner(g_main_context_default()))
        return fn();
    struct Call {
        std::function<T()> fn;
        std::promise<T> result;
    } call{std::move(fn), {}};
    auto future = call.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->result.set_value(c->fn());
            return G_SOURCE_REMOVE;
        },
        &call);
    return future.get();
}

} // namespace

bool available() {
    return has_seat();
}

std::optional<std::string> read_text() {
    if (!has_seat())
        return std::nullopt;
    gchar* text = gtk_clipboard_wait_for_text(board());
    if (text == nullptr)
        return std::nullopt;
    std::string out(text);
    g_free(text);
    if (out.empty())
        return std::nullopt;
    return out;
}

namespace {

// The offered picture's encoded bytes and their type, in the order GTK prefers its image types
// (PNG first). None when nothing offered is a picture the loader can read.
struct Encoded {
    std::string mime;
    GtkSelectionData* data = nullptr;
};

std::optional<Encoded> offered_picture() {
    if (!has_seat())
        return std::nullopt;
    GdkAtom* offered = nullptr;
    gint n_offered = 0;
    if (!gtk_clipboard_wait_for_targets(board(), &offered, &n_offered) || offered == nullptr)
        return std::nullopt;
    GtkTargetList* readable = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(readable, 0, FALSE);
    gint n_readable = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(readable, &n_readable);
    gtk_target_list_unref(readable);
    std::optional<Encoded> out;
    for (gint i = 0; i < n_readable && !out; ++i) {
        GdkAtom want = gdk_atom_intern(entries[i].target, FALSE);
        for (gint j = 0; j < n_offered; ++j) {
            if (offered[j] != want)
                continue;
            GtkSelectionData* data = gtk_clipboard_wait_for_contents(board(), want);
            if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
                out = Encoded{entries[i].target, data};
            } else if (data != nullptr) {
                gtk_selection_data_free(data);
            }
            break;
        }
    }
    gtk_target_table_free(entries, n_readable);
    g_free(offered);
    return out;
}

struct Declared {
    int width = 0, height = 0;
    bool too_large = false;
};

// Refuses a picture whose declared size is over the image store's limit before any pixel is
// allocated: a size of zero tells every loader to stop (the loaders' own convention).
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer p) {
    auto* d = static_cast<Declared*>(p);
    d->width = width, d->height = height;
    if (width <= 0 || height <= 0 ||
        std::uint64_t(width) * std::uint64_t(height) * 4 > images::DECODE_ALLOCATION_LIMIT) {
        d->too_large = width > 0 && height > 0;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

} // namespace

Result<std::optional<Image>> read_image() {
    auto encoded = offered_picture();
    if (!encoded)
        return std::optional<Image>();
    const guchar* bytes = gtk_selection_data_get_data(encoded->data);
    const std::size_t length = std::size_t(gtk_selection_data_get_length(encoded->data));

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(encoded->mime.c_str(), nullptr);
    if (loader == nullptr) {
        gtk_selection_data_free(encoded->data);
        return std::optional<Image>();
    }
    Declared declared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &declared);
    // Fed in pieces so that a refusal stops the feeding early.
    constexpr std::size_t PIECE = 64 * 1024;
    bool fed = true;
    for (std::size_t at = 0; at < length && fed && !declared.too_large; at += PIECE)
        fed = gdk_pixbuf_loader_write(loader, bytes + at, std::min(PIECE, length - at), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    gtk_selection_data_free(encoded->data);
    if (declared.too_large) {
        g_object_unref(loader);
        images::ImageLoadError e{images::ImageLoadError::Kind::TooLarge,
                                 {},
                                 std::uint32_t(declared.width),
                                 std::uint32_t(declared.height)};
        return fail(images::describe_image_load_error(e));
    }
    GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        g_object_unref(loader);
        return std::optional<Image>();
    }
    // The loader's pixels are copied once, straight into the reply's layout (RGBA, no row
    // padding, room in front for the reply's size header); an opaque picture gets its alpha here.
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t row = std::size_t(image.width) * 4;
    image.rgba.reserve(IMAGE_REPLY_HEADER + row * image.height);
    image.rgba.resize(row * image.height);
    auto* out = reinterpret_cast<guchar*>(image.rgba.data());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const guchar* src = pixels + std::size_t(y) * stride;
        guchar* dst = out + y * row;
        if (channels == 4) {
            std::memcpy(dst, src, row);
        } else {
            for (std::uint32_t x = 0; x < image.width; ++x, src += channels, dst += 4) {
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
            }
        }
    }
    g_object_unref(loader);
    return std::optional<Image>(std::move(image));
}

std::vector<std::string> read_file_uris() {
    std::vector<std::string> out;
    if (!has_seat())
        return out;
    gchar** uris = gtk_clipboard_wait_for_uris(board());
    for (gchar** u = uris; u && *u; ++u)
        out.emplace_back(*u);
    g_strfreev(uris);
    return out;
}

void write_text(const std::string& text) {
    if (!has_seat())
        return;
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
    if (!mine)
        return std::nullopt;
    auto current = read_text();
    if (current != mine)
        return std::nullopt;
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
    if (watching || !has_seat())
        return;
    watching = true;
    g_signal_connect(
        board(), "owner-change",
        G_CALLBACK(+[](GtkClipboard*, GdkEventOwnerChange* e, gpointer) { on_owner_change(e->owner); }),
        nullptr);
    remember_if_owned_here();
}

Result<std::string> GtkClipboardText::read_text() {
    if (!on_ui_thread<bool>([] { return available(); }))
        return fail(std::string(NOT_AVAILABLE));
    auto text = on_ui_thread<std::optional<std::string>>([] { return clipboard::read_text(); });
    if (!text)
        return fail("The clipboard is empty.");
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

std::string image_reply_bytes(Image image) {
    char header[IMAGE_REPLY_HEADER];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>((image.width >> (8 * i)) & 0xff);
        header[4 + i] = static_cast<char>((image.height >> (8 * i)) & 0xff);
    }
    // In place when read_image left room in front.
    image.rgba.insert(0, header, IMAGE_REPLY_HEADER);
    return std::move(image.rgba);
}

namespace {

class ClipboardPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        using nlohmann::json;
        const bool known = r.command == "read_text" || r.command == "read_image" || r.command == "write_text";
        if (known && !available())
            return reply(reply_error(std::string(NOT_AVAILABLE)));
        if (r.command == "read_text") {
            auto text = read_text();
            return reply(reply_json(text ? json(*text).dump() : "null"));
        }
        if (r.command == "read_image") {
            auto image = read_image();
            if (!image)
                return reply(reply_error(image.error()));
            return reply(*image ? reply_bytes(image_reply_bytes(std::move(**image))) : reply_json("null"));
        }
        if (r.command == "read_file_uris") {
            // The addresses are percent-encoded; a stray byte that is not UTF-8 is replaced.
            return reply(
                reply_json(json(read_file_uris()).dump(-1, ' ', false, json::error_handler_t::replace)));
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

std::shared_ptr<Plugin> make_plugin() {
    return std::make_shared<ClipboardPlugin>();
}

} // namespace tobrel::shell::plugins::clipboard
