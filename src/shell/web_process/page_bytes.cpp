// Loaded by WebKit into the web process: large replies of the command bridge arrive here as a
// file descriptor (a sealed memory file, or the file a read names, opened read-only), read into
// an ArrayBuffer and handed to the page's bridge. A custom scheme's response reaches the page
// 8 KiB at a time, one message to this process each; a descriptor crosses once, whatever its
// size. The page learns only of buffers its bridge asked for: the bridge matches the reply's
// one-time token.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The bridge's names (shell/bridge_script.h, shell/shared_reply.h); this module links nothing of
// the shell's, so they are repeated here.
constexpr const char* PAGE_PREFIX = "tobrel://localhost/";
constexpr const char* BYTES_MESSAGE = "tobrel-shared-reply";
constexpr const char* READY_MESSAGE = "tobrel-shared-ready";
constexpr const char* DELIVER = "__TOBREL_SHARED__";

// A new ArrayBuffer of `fd`'s first `size` bytes (fewer should it end sooner), or null. The buffer
// is JavaScript's own memory: one over memory from outside would need JavaScriptCore to give up
// its cage for such buffers, which this process refuses (it stops). So the bytes are read into
// it, as a plain read of a file would.
JSCValue* read_buffer(JSCContext* js, int fd, std::size_t size) {
    JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
    std::size_t done = 0;
    while (data && done < length) {
        const ssize_t n = ::pread(fd, data + done, length - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            g_object_unref(array);
            return nullptr;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    JSCValue* whole = jsc_value_typed_array_get_buffer(array);
    g_object_unref(array);
    if (done == length)
        return whole;
    // The file ended sooner: the bytes read, in a buffer of their length.
    JSCValue* cut = jsc_value_object_invoke_method(whole, "slice", G_TYPE_DOUBLE, 0.0, G_TYPE_DOUBLE,
                                                   static_cast<double>(done), G_TYPE_NONE);
    g_object_unref(whole);
    return cut;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), BYTES_MESSAGE) != 0)
        return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const char* uri = webkit_web_page_get_uri(page);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !fds ||
        g_unix_fd_list_get_length(fds) != 1 || !uri || !g_str_has_prefix(uri, PAGE_PREFIX))
        return TRUE; // not the application's page, or not from the shell: nothing reaches a page
    const char* token = nullptr;
    guint64 size = 0;
    g_variant_get(params, "(&st)", &token, &size);
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    // The page is one frame of the application's own origin, so its main frame is the page.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCContext* js = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCValue* buffer = fd >= 0 ? read_buffer(js, fd, static_cast<std::size_t>(size)) : nullptr;
    if (fd >= 0)
        ::close(fd);
    JSCValue* deliver = jsc_context_get_value(js, DELIVER);
    if (jsc_value_is_function(deliver)) {
        // A buffer that could not be read settles the call as a failure (null).
        JSCValue* given = buffer ? buffer : jsc_value_new_null(js);
        if (JSCValue* result =
                jsc_value_function_call(deliver, G_TYPE_STRING, token, JSC_TYPE_VALUE, given, G_TYPE_NONE))
            g_object_unref(result);
        if (!buffer)
            g_object_unref(given);
    }
    jsc_context_clear_exception(js);
    g_object_unref(deliver);
    if (buffer)
        g_object_unref(buffer);
    g_object_unref(js);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
    // The shell sends replies this way only to a page whose process has this module.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(READY_MESSAGE, nullptr), nullptr,
                                         nullptr, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
