#pragma once
// One signed-in device of the push command tests: a stand-in tenant and user, a data directory of
// its own, the command table dispatched inline, and the credentials in this case's keyring.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/pull/pull.h"
#include "cloud/push/board_upload.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/time_text.h"
#include "model/board_data.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tobrel::testing {

using Json = nlohmann::json;

struct NullEvents : EventSink {
    void emit(std::string_view, std::string) override {}
};

struct Device {
    StandInTenant tenant = StandIn::get().new_tenant();
    StandInUser user = tenant.create_user("owner@example.test");
    TempDir tmp;
    std::shared_ptr<app::Commands> commands = std::make_shared<app::Commands>();
    std::unique_ptr<app::CommandDispatcher> d;

    Device() {
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(tmp / "a");
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, nullptr, app::Paths{tmp / "a", tmp / "logs"}, [](std::function<void()> fn) { fn(); }});
        cloud::StoredCredentials c{user.id, user.access_token, user.refresh_token,
                                   format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                                   user.email};
        EXPECT_TRUE(cloud::store_credentials_with_timeout(c).ok());
        cloud::reset_refresh_state();
        EXPECT_TRUE(storage::set_current_user(user.id).ok());
    }
    ~Device() {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    storage::DataArea area() { return *storage::resolve_data_area(); }
    model::BoardData file(const std::string& id) { return *storage::read_board_file(id); }
    Json push(const std::string& id) {
        return Json::parse(ok_body(*d, "sync_to_cloud", R"({"boardId":")" + id + "\"}"));
    }
    const model::Board& entry(const std::string& id) {
        static storage::BoardList list;
        list = *storage::load_board_list(area());
        return *storage::find_board(list.boards, id);
    }
    // A board of `elements` made, saved and pushed; its id.
    std::string pushed_board(std::vector<model::Element> elements, const std::string& name = "B") {
        auto a = area();
        auto b = storage::create_board(a, name, std::nullopt);
        EXPECT_TRUE(b.ok());
        model::BoardData doc = file(b->id);
        doc.elements = std::move(elements);
        EXPECT_TRUE(storage::save_board(a, doc).ok());
        EXPECT_EQ(push(b->id).at("itemsSynced"), 1);
        return b->id;
    }
    std::vector<Json> logged(const std::string& prefix) {
        std::vector<Json> out;
        for (const auto& e : tenant.requests())
            if (e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

inline model::NoteElement note(const std::string& id, const std::string& text, int z) {
    model::NoteElement k;
    k.id = id;
    k.title = "T";
    k.content = text;
    k.width = 100;
    k.height = 50;
    k.z_index = z;
    return k;
}

// Another device's save, landed in the cloud while this device's save is held: note `note_id`
// gets `text` and the board's version goes up.
inline void save_elsewhere(Device& a, const std::string& board_id, const std::string& note_id,
                           const std::string& text) {
    a.tenant.sql("update elements set data = jsonb_set(data, '{content}', to_jsonb($3::text)), "
                 "sync_version = sync_version + 1 where board_id = $1 and id = $2",
                 Json::array({board_id, note_id, text}));
    a.tenant.sql("update boards set sync_version = sync_version + 1 where id = $1", Json::array({board_id}));
}

inline std::string content_of(const model::BoardData& doc, const std::string& note_id) {
    for (const auto& e : doc.elements)
        if (const auto* n = e.as<model::Element::Note>(); n && n->id == note_id)
            return n->content;
    return "<none>";
}

// The cloud's live notes of `board` in z order.
inline Json cloud_notes(Device& a, const std::string& board) {
    Json out = Json::array();
    for (const auto& r :
         a.tenant.sql("select data->>'content' as c from elements where board_id = $1 and deleted_at "
                      "is null and element_type = 'note' order by z_index",
                      Json::array({board})))
        out.push_back(r.at("c"));
    return out;
}

// The board list of the current data area: per entry {"id", "name", "notes": [contents in element
// order]}, or null when a board cannot be read.
inline Json board_list_summary() {
    auto list = storage::load_board_list();
    if (!list)
        return nullptr;
    Json got = Json::array();
    for (const auto& b : list->boards) {
        auto doc = storage::read_board_file(b.id);
        if (!doc)
            return nullptr;
        Json notes = Json::array();
        for (const auto& e : doc->elements)
            if (const auto* n = e.as<model::Element::Note>())
                notes.push_back(n->content);
        got.push_back({{"id", b.id}, {"name", b.name}, {"notes", notes}});
    }
    return got;
}

// A board pushed with notes "one" and "two" (and `more` after them); then this device edits n1 to
// `local` while the other device's save changes n2 to `remote`: the board holds the cloud's
// version, the copy the local work.
struct Conflicted {
    std::string board;
    std::string copy;
};
inline Conflicted make_conflict(Device& a, const std::string& name = "B",
                                const std::string& local = "local one",
                                const std::string& remote = "remote two",
                                std::vector<model::Element> more = {}) {
    std::vector<model::Element> elements{note("n1", "one", 0), note("n2", "two", 1)};
    for (auto& e : more)
        elements.push_back(std::move(e));
    const std::string id = a.pushed_board(std::move(elements), name);
    model::BoardData doc = a.file(id);
    doc.elements[0] = note("n1", local, 0);
    EXPECT_TRUE(storage::save_board(a.area(), doc).ok());
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board"}}, {{"type", "hold"}});
    Json reply;
    std::thread t([&] { reply = a.push(id); });
    EXPECT_TRUE(a.tenant.wait_for_holds(1));
    save_elsewhere(a, id, "n2", remote);
    a.tenant.release(a.tenant.holds().at(0).at("id"));
    t.join();
    EXPECT_EQ(reply.at("conflicts").size(), 1u) << reply.dump();
    if (reply.at("conflicts").size() != 1)
        return {id, ""};
    return {id, reply.at("conflicts").at(0).at("conflictCopyId")};
}

// This test binary started again as a fresh process that runs only the disabled case `test`, with
// `env` added to its environment, its output into `output` (none: this process's), and `pass_fds`
// as its descriptors 3, 4, ... Answers the process id, or -1.
inline pid_t spawn_self(const std::string& test, std::vector<std::string> env,
                        const std::filesystem::path& output = {}, const std::vector<int>& pass_fds = {}) {
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    for (std::size_t i = 0; i < pass_fds.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, pass_fds[i], static_cast<int>(3 + i));
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// One clean sync of the current data area with `token`: every unsynced listed board pushed, then a
// pull. False when any step failed.
inline bool sync_every_board(const std::string& token) {
    NullEvents events;
    auto list = storage::load_board_list();
    if (!list)
        return false;
    for (const auto& b : list->boards)
        if (!b.synced)
            if (auto r = cloud::push::sync_to_cloud(events, b.id); !r || !r->errors.empty())
                return false;
    auto pulled = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return token; });
    return pulled && pulled->errors.empty();
}

// Device B: `body` run in a forked process on `dir` (B's own data directory, kept between calls),
// signed in as a's user with a's keyring session. Answers what `body` answers, or null when the
// process failed.
template <typename F> Json as_other_device(Device& a, const std::filesystem::path& dir, F body) {
    const std::string user = a.user.id;
    const auto out = dir.parent_path() / (dir.filename().string() + "-answer.json");
    std::filesystem::remove(out);
    const pid_t pid = ::fork();
    if (pid == 0) {
        storage::set_app_data_dir(dir);
        if (!storage::set_current_user(user).ok())
            ::_exit(2);
        const Json answer = body();
        std::ofstream(out) << answer.dump();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return nullptr;
    std::ifstream in(out);
    return Json::parse(in);
}

// Device B pulls the account: its board list afterwards, or null when the pull failed.
inline Json pull_on_other_device(Device& a, const std::filesystem::path& dir) {
    const std::string token = a.user.access_token;
    return as_other_device(a, dir, [&]() -> Json {
        NullEvents events;
        auto pulled = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return token; });
        if (!pulled || !pulled->errors.empty())
            return nullptr;
        return board_list_summary();
    });
}

} // namespace tobrel::testing
