#pragma once
// Writing files the user exports (PNG, JPEG, PDF rendered by the page) only to a path that the
// user picked in the native save dialog during this run, once per pick.
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::export_files {

// The file extensions an export may have, compared after lower-casing ASCII letters.
bool is_export_format(std::string_view lowercase_extension);

// Checks a path text before it is issued or written: not blank, no NUL, not UNC, absolute, and a
// last name whose extension is an export format. Answers the path unchanged (not made canonical,
// links not followed, nothing has to exist).
Result<std::filesystem::path> validate_export_path(std::string_view path);

// The paths the save dialog issued and no save has used yet. Registered as managed state; the
// lock is held for one insertion or one removal only. Paths match component by component:
// repeated separators, "." components and a trailing separator make no difference, ".." is never
// resolved (so a spelling the dialog did not issue is refused), letter case counts.
class ExportAuthorizations {
public:
    void issue(const std::filesystem::path& path);
    // Removes the path; false when it was not issued (or was already used).
    bool take(const std::filesystem::path& path);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

// The same comparison key the set uses.
std::string authorization_key(const std::filesystem::path& path);

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const DialogFilter&) const = default;
};

// The native save dialog, shown and waited for from a worker thread (never the UI thread).
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Nothing when the user cancelled; else the chosen path's bytes. A location the dialog layer
    // could not turn into a path fails with that layer's own text.
    virtual Result<std::optional<std::string>> choose(const std::vector<DialogFilter>& filters,
                                                      const std::string& suggested_name) = 0;
};

// The dialog the commands use; the application sets the native one at start-up.
void set_save_dialog(std::shared_ptr<SaveDialog> dialog);
std::shared_ptr<SaveDialog> save_dialog();

// Shows the dialog with one filter for `extension` and records the chosen path; null when cancelled.
Result<std::optional<std::string>> pick_export_path(ExportAuthorizations& issued, SaveDialog& dialog,
                                                    const std::string& default_name,
                                                    const std::string& extension);

// One save request as it came: the x-export-path header's value (nullptr when absent), and the body.
struct ExportRequest {
    const std::string* path_header = nullptr;
    bool body_is_json = false;
    std::string_view body;
};

// Writes the body to the path named by the header when the dialog issued it; the attempt uses up
// the authorisation. The file is replaced through a flushed temporary beside it, so a failed or
// cut-off write leaves an existing file as it was; no folder is created.
Result<void> save_export_file(ExportAuthorizations& issued, const ExportRequest& request);

} // namespace tobrel::export_files
