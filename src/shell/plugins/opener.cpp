/*
 * Opens addresses in the desktop's default handler and shows files in the file manager. Both
 * commands run within the call and pass the page's input through a scope check first, then work
 * with the value the check returned instead of the input. Revealing a file first asks the file
 * manager over the session bus, and falls back to opening the parent folder.
 */
#include "shell/plugins/opener.h"

#include "config/permissions.h"
#include "shell/plugins/reply.h"
#include "shell/shell.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace tobrel::shell::plugins {
namespace {

class OpenerPlugin final : public Plugin {
public:
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "open_url")
            return reply(opener_open_url(r.request));
        if (r.command == "reveal_item_in_dir")
            return reply(opener_reveal_item_in_dir(app.paths().app_data_dir, r.request));
        reply(not_found(r));
    }
};

} // namespace

// Checks the scope itself, because it is also called without opener_open_url before it.
Result<void> open_in_default_handler(const std::string& url) {
    auto address = config::check_url_scope(url);
    if (!address.ok())
        return fail(address.error());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
        // GLib may leave the error unset, so both cases need a text.
        std::string text = error ? error->message : "no handler";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

app::Reply opener_open_url(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok())
        return reply_error(args.error());
    auto url = string_arg(*args, "url", "open_url");
    if (!url.ok())
        return reply_error(url.error());
    // Checked here as well, so that a refusal reaches the page in the scope's own words, without
    // the "Failed to open" prefix that launch errors get.
    auto address = config::check_url_scope(*url);
    if (!address.ok())
        return reply_error(address.error());
    if (auto opened = open_in_default_handler(*address); !opened)
        return reply_error("Failed to open " + *address + ": " + opened.error());
    return reply_json("null");
}

app::Reply opener_reveal_item_in_dir(const std::filesystem::path& app_data_dir, const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok())
        return reply_error(args.error());
    auto path = string_arg(*args, "path", "reveal_item_in_dir");
    if (!path.ok())
        return reply_error(path.error());
    // The read scope without handed-over files: a path outside the data directory is refused
    // alike whether it exists or not, so the answer tells the page nothing about the disk.
    auto allowed = config::check_read_scope(app_data_dir, *path, nullptr);
    if (!allowed.ok()) {
        // This depends on the wording of check_read_scope: only an error that starts with
        // "forbidden path" is passed on, and any other one is reported as a missing path. A change
        // of that text there changes the answer here.
        if (allowed.error().starts_with("forbidden path"))
            return reply_error(allowed.error());
        return reply_error("The path " + *path + " does not exist.");
    }
    const std::filesystem::path& p = *allowed;
    // GFile turns the path into a file: address and escapes it, so a space becomes %20.
    GFile* file = g_file_new_for_path(p.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    // The file manager's own interface selects the item; without one the folder is opened.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
        // The null entry ends the array for the `^as` format, which takes no length.
        const gchar* uris[] = {uri, nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The call waits up to 5000 ms for an answer. No bus, no file manager on it, or a timeout
        // all leave `shown` false without an error, since the folder can still be opened.
        if (result != nullptr) {
            shown = true;
            g_variant_unref(result);
        }
        g_object_unref(bus);
    }
    // Freed only now, because `uris` pointed to this string during the call.
    g_free(uri);
    if (!shown) {
        // The fallback opens the folder that holds the item, without selecting it.
        GFile* dir = g_file_new_for_path(p.parent_path().c_str());
        gchar* dir_uri = g_file_get_uri(dir);
        g_object_unref(dir);
        shown = g_app_info_launch_default_for_uri(dir_uri, nullptr, &error);
        g_free(dir_uri);
    }
    // `error` can only come from the fallback, so the text tells why the folder did not open.
    if (!shown) {
        std::string text = error ? error->message : "no file manager";
        g_clear_error(&error);
        return reply_error("Failed to reveal " + *path + ": " + text);
    }
    return reply_json("null");
}

std::shared_ptr<Plugin> make_opener_plugin() {
    return std::make_shared<OpenerPlugin>();
}

} // namespace tobrel::shell::plugins
