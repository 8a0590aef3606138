#pragma once
// The export commands through the dispatcher by name, with a scripted save dialog in place of the
// native one and the issued paths as managed state, over real files in a temporary folder.
#include "app/command_dispatcher.h"
#include "core/managed_state.h"
#include "export/export_files.h"
#include "support/base64.h"
#include "support/commands.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrel::testing {

// Answers each choose() with the next scripted answer and records what it was shown.
struct ScriptedDialog : export_files::SaveDialog {
    std::mutex mutex;
    std::deque<Result<std::optional<std::string>>> answers;
    std::vector<std::pair<std::vector<export_files::DialogFilter>, std::string>> shown;
    Result<std::optional<std::string>> choose(const std::vector<export_files::DialogFilter>& filters,
                                              const std::string& suggested_name) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(filters, suggested_name);
        if (answers.empty())
            return std::optional<std::string>{};
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    void will_choose(std::string path) { answers.emplace_back(std::optional<std::string>{std::move(path)}); }
};

class ExportTest : public ::testing::Test {
public:
    void SetUp() override {
        state.emplace<export_files::ExportAuthorizations>();
        dialog = std::make_shared<ScriptedDialog>();
        export_files::set_save_dialog(dialog);
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        app::CommandDispatcher::Options o{commands, nullptr, app::Paths{tmp / "app", tmp / "logs"},
                                          [](std::function<void()> fn) { fn(); }};
        o.state = &state;
        d = std::make_unique<app::CommandDispatcher>(std::move(o));
    }
    void TearDown() override { export_files::set_save_dialog(nullptr); }
    export_files::ExportAuthorizations& issued() { return *state.get<export_files::ExportAuthorizations>(); }

    // pick_export_path with the dialog answering `path`; the reply's JSON text.
    std::string pick(const std::string& path, const std::string& extension = "png") {
        dialog->will_choose(path);
        return ok_body(*d, "pick_export_path",
                       R"({"defaultName":"board.)" + extension + R"(","extension":")" + extension + "\"}");
    }
    // save_export_file with a raw body and the header (absent when nullopt).
    app::Reply save_raw(std::optional<std::string> header, std::string body) {
        app::Request r{"save_export_file", std::move(body), false, {}};
        if (header)
            r.headers.emplace("x-export-path", *header);
        app::Reply out{false, "no reply", true};
        d->dispatch(std::move(r), [&](app::Reply reply) { out = std::move(reply); });
        return out;
    }
    app::Reply save(const std::string& path, std::string body) {
        return save_raw(base64(path), std::move(body));
    }
    static std::string text(const app::Reply& r) {
        auto v = json::parse(r.body);
        return v && v->is_string() ? v->as_string() : r.body;
    }

    TempDir tmp;
    ManagedState state;
    std::shared_ptr<ScriptedDialog> dialog;
    std::unique_ptr<app::CommandDispatcher> d;
};

} // namespace tobrel::testing
