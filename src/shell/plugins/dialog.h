#pragma once
// Native file dialogs (GTK file chooser). The open dialog answers the page; every file chosen
// there becomes readable once through fs|read_file. The save dialog serves the application's own
// export command. UI thread only; both answer from the dialog's response.
#include "app/dispatch.h"
#include "config/permissions.h"
#include "shell/plugins/host.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace tobrel::shell::plugins {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" for any
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    std::vector<FileFilter> filters;
};

// dialog|open {title?, multiple?, directory?, defaultPath?, filters?}: null when cancelled, else the
// chosen path (a list of paths when `multiple`).
void dialog_open(GtkWindow* parent, config::OneTimeReads& reads, const app::Request& request,
                 app::ReplyFn reply);

// The path chosen in a save dialog, or none when cancelled.
void dialog_save(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                 const std::vector<FileFilter>& filters,
                 std::function<void(std::optional<std::string>)> done);

// The dialog plugin: dialog|open only (save dialogs serve the application's export command).
std::shared_ptr<Plugin> make_dialog_plugin(std::shared_ptr<Host> host);

} // namespace tobrel::shell::plugins
