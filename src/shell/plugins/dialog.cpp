/*
 * Shows GTK file choosers without blocking: a call builds the dialog, shows it and returns, and
 * the answer is sent later from the dialog's "response" signal. What the answer needs is kept in a
 * heap object per dialog, handed to the signal handler and freed there. For the open dialog, page
 * options are parsed first, and the chosen paths are registered as one-time reads before the reply
 * goes out. The save dialog registers nothing and hands its path to a native callback. The plugin
 * at the end connects the page's "open" command to the first of these.
 */
#include "shell/plugins/dialog.h"

#include "core/ascii.h"
#include "shell/plugins/reply.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

// The type of the picture extensions the page asks for: an open dialog lists a file by its type
// too, since a pattern is matched against the name as shown, which for a name that is not valid
// UTF-8 is no longer the file's name.
const char* picture_type(const std::string& ext) {
    static constexpr std::pair<std::string_view, const char*> TYPES[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"svg", "image/svg+xml"},
    };
    // The table is in lower case, so "PNG" has to be lowered to match. An extension outside the
    // table gives null, and the caller then relies on the name pattern alone.
    const std::string lower = ascii::lower(ext);
    for (const auto& [e, type] : TYPES)
        if (e == lower)
            return type;
    return nullptr;
}

// A file passes a filter when any one of its rules matches, so a type rule widens what the name
// pattern lists. The open dialog asks for type rules; the save dialog matches by name only.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters, bool by_type) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Without this case the loop below would drop the star and leave "*.", which matches
            // only names ending in a dot.
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            if (const char* type = by_type ? picture_type(ext) : nullptr)
                gtk_file_filter_add_mime_type(filter, type);
            // Case-insensitive match of the extension.
            std::string pattern = "*.";
            // Builds a glob that ignores case for ASCII letters: "mp3" becomes "*.[mM][pP]3".
            // Wildcard characters in the extension are dropped so that they cannot change the
            // pattern: "p*g" becomes "*.[pP][gG]".
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += ascii::lower(c);
                    pattern += ascii::upper(c);
                    pattern += ']';
                } else if (c != '*' && c != '?' && c != '[' && c != ']') {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Only a body that is not a JSON object fails. A field of the wrong type is ignored and keeps its
// default, so "multiple": "yes" still gives a single choice.
Result<OpenDialogOptions> open_options(const app::Request& request) {
    OpenDialogOptions o;
    auto args = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        return fail("invalid args for command open");
    // The options may come flat or inside "options".
    const json& opts = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    if (opts.contains("title") && opts["title"].is_string())
        o.title = opts["title"];
    if (opts.contains("multiple") && opts["multiple"].is_boolean())
        o.multiple = opts["multiple"];
    if (opts.contains("directory") && opts["directory"].is_boolean())
        o.directory = opts["directory"];
    if (opts.contains("defaultPath") && opts["defaultPath"].is_string())
        o.default_path = opts["defaultPath"];
    if (opts.contains("filters") && opts["filters"].is_array()) {
        for (const auto& f : opts["filters"]) {
            if (!f.is_object())
                continue;
            FileFilter filter;
            if (f.contains("name") && f["name"].is_string())
                filter.name = f["name"];
            if (f.contains("extensions") && f["extensions"].is_array()) {
                for (const auto& e : f["extensions"]) {
                    if (e.is_string())
                        filter.extensions.push_back(e);
                }
            }
            o.filters.push_back(std::move(filter));
        }
    }
    return o;
}

// Outlives dialog_open, which returns while the dialog is still open. reads is borrowed and must
// stay valid until the response; multiple is copied because the parsed options are gone by then.
struct OpenCall {
    config::OneTimeReads* reads;
    bool multiple;
    app::ReplyFn reply;
};

struct SaveCall {
    std::function<void(std::optional<std::string>)> done;
};

} // namespace

// Answers exactly once per response: at once when the arguments are bad, otherwise from the
// handler. The request is used only for parsing, so it need not outlive this call.
void dialog_open(GtkWindow* parent, config::OneTimeReads& reads, const app::Request& request,
                 app::ReplyFn reply) {
    auto options = open_options(request);
    if (!options.ok()) {
        reply(reply_error(options.error()));
        return;
    }
    const auto action =
        options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options->title.empty() ? "Open" : options->title.c_str(), parent, action,
                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options->multiple);
    // Limits the choice to local files, since the handler works with file names and not with URIs.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!options->default_path.empty()) {
        // An existing folder becomes the starting folder. Any other path is treated as a file to
        // preselect, with its parent as the folder shown.
        if (g_file_test(options->default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, options->default_path.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, options->default_path.c_str());
        }
    }
    add_filters(chooser, options->filters, true);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Ownership passes to the response handler, which wraps the pointer in a unique_ptr. The
    // handler destroys the dialog, so it must not be made to run twice for one call.
    auto* call = new OpenCall{&reads, options->multiple, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer user) {
                         std::unique_ptr<OpenCall> c(static_cast<OpenCall*>(user));
                         std::vector<std::string> paths;
                         // Every other response, such as Cancel or closing the window, leaves
                         // paths empty and is answered as null.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f; f = f->next) {
                                 paths.emplace_back(static_cast<char*>(f->data));
                             }
                             g_slist_free_full(files, g_free);
                         }
                         // The names were copied above, so the dialog can go before the reply
                         // runs.
                         gtk_widget_destroy(GTK_WIDGET(d));
                         // Granted before the page hears of the choice, so its first read succeeds.
                         // A name that is not valid UTF-8 goes to the page made valid (JSON holds
                         // only UTF-8), and a read of that name opens the chosen file.
                         for (auto& p : paths) {
                             // The check matters for the reply below, because dumping JSON throws
                             // on a string that is not valid UTF-8.
                             if (g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) {
                                 c->reads->allow(p);
                                 continue;
                             }
                             gchar* valid = g_utf8_make_valid(p.data(), static_cast<gssize>(p.size()));
                             std::string shown(valid);
                             g_free(valid);
                             // Grants under the repaired name while keeping the real path p. A
                             // stray byte in the name shows as the replacement character, and that
                             // text alone would not find the file on disk.
                             c->reads->allow_as(shown, p);
                             p = std::move(shown);
                         }
                         if (paths.empty()) {
                             c->reply(reply_json("null"));
                         } else if (c->multiple) {
                             // The shape follows the option, not the number of files: with
                             // multiple set, a single choice still arrives as a list of one.
                             c->reply(reply_json(json(paths).dump()));
                         } else {
                             c->reply(reply_json(json(paths.front()).dump()));
                         }
                     }),
                     call);
    gtk_widget_show(dialog);
}

// done receives none on any response but Save. Like the open dialog, this returns at once, so
// whatever done captures must remain valid until the user answers.
void dialog_save(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                 const std::vector<FileFilter>& filters,
                 std::function<void(std::optional<std::string>)> done) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.empty() ? "Save" : title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks about an existing file itself, and the accept response arrives only after the user
    // agrees.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!suggested_name.empty())
        gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    add_filters(chooser, filters, false);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* call = new SaveCall{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer user) {
                         std::unique_ptr<SaveCall> c(static_cast<SaveCall*>(user));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The chooser can return null even on accept; path then stays empty
                             // and the caller sees a cancel.
                             if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 path = name;
                                 g_free(name);
                             }
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         c->done(path);
                     }),
                     call);
    gtk_widget_show(dialog);
}

namespace {

// Holds a share of the host because dialog_open keeps a bare pointer to the host's reads after
// invoke has returned.
class DialogPlugin final : public Plugin {
public:
    explicit DialogPlugin(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "open")
            return reply(not_found(r));
        // With no parent window given, the dialog is modal but not tied to a particular window.
        dialog_open(nullptr, host_->reads, r.request, std::move(reply));
    }

private:
    std::shared_ptr<Host> host_;
};

} // namespace

std::shared_ptr<Plugin> make_dialog_plugin(std::shared_ptr<Host> host) {
    return std::make_shared<DialogPlugin>(std::move(host));
}

} // namespace tobrel::shell::plugins
