#pragma once
// The system clipboard's text as the back end sees it. The shell provides the real one (GTK, X11
// and Wayland); a command that must read the clipboard takes this interface, never the shell.
#include "core/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tobrel {

class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    // The clipboard's current text; fails when there is none or it cannot be read. Call it from a
    // worker thread, never from the UI thread (it waits for the UI thread).
    virtual Result<std::string> read_text() = 0;
    // The text this application itself last put on the clipboard, while the clipboard still holds
    // it; none otherwise. Lets a command refuse input the page could have planted.
    virtual std::optional<std::string> own_text_on_clipboard() = 0;
    // The addresses of a file list another program copied (a file manager's copy), such as
    // "file:///home/u/a.png"; empty when the clipboard holds none. The application itself never
    // writes file lists. Same threading rule as read_text.
    virtual std::vector<std::string> read_file_uris() { return {}; }
    // Whether what the clipboard holds now came from inside this application: a window of this
    // process owns the clipboard (whoever wrote it: the clipboard plugin, the page through the web
    // view's clipboard or a copy event), or another program such as a clipboard manager serves
    // exactly what the clipboard held while this process last owned it. Same threading rule as
    // read_text.
    virtual bool held_by_this_application() = 0;
};

} // namespace tobrel
