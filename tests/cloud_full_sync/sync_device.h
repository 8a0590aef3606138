#pragma once
// One device of the test account for the full sync: a data directory of its own, the commands
// through a dispatcher that records events, the session in this case's keyring, and the
// stand-in's tenant. Device B of a case runs this same program again in a process of its own
// (`run_other_device`), signed in to the same account through the same keyring.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/client/config.h"
#include "cloud/push/encoding.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_pull/pull_support.h"
#include "core/time_text.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tobrel::testing {

using Json = nlohmann::json;

inline constexpr const char* OTHER_DEVICE_DIR_VAR = "TOBREL_TEST_OTHER_DEVICE_DIR";
inline constexpr const char* OTHER_DEVICE_USER_VAR = "TOBREL_TEST_OTHER_DEVICE_USER";
inline constexpr const char* OTHER_DEVICE_ARGS_VAR = "TOBREL_TEST_OTHER_DEVICE_ARGS";

// A note element of the tests' boards.
inline model::NoteElement note(const std::string& id, const std::string& text, int z) {
    model::NoteElement k;
    k.id = id;
    k.title = "T";
    k.content = text;
    k.width = 100;
    k.height = 50;
    k.z_index = z;
    k.locked = false;
    return k;
}

// A board's elements (of the signed-in area) as an upload would send them.
inline std::string elements_of(const std::string& id) {
    std::string text;
    json::Writer w(text);
    w.value(cloud::push::board_data_to_value(*storage::read_board_file(id)));
    return Json::parse(text).at("elements").dump();
}

// "{prefix} 0" to "{prefix} {n-1}".
inline std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(prefix + " " + std::to_string(i));
    return out;
}

// One board per name, board i holding `elements(i)`; their ids in list order.
template <typename F>
std::vector<std::string> make_boards(const storage::DataArea& area, const std::vector<std::string>& names,
                                     F elements) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto b = storage::create_board(area, names[i], std::nullopt);
        EXPECT_TRUE(b.ok()) << b.error();
        if (!b)
            break;
        model::BoardData doc = *storage::read_board_file(b->id);
        doc.elements = elements(static_cast<int>(i));
        EXPECT_TRUE(storage::save_board(area, doc).ok());
        ids.push_back(b->id);
    }
    return ids;
}

// The commands of one data directory, with the recorded sync-progress events.
struct Dispatch {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<app::Commands> commands = std::make_shared<app::Commands>();
    std::unique_ptr<app::CommandDispatcher> d;

    explicit Dispatch(const std::filesystem::path& dir) {
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, events, app::Paths{dir, dir / "logs"}, [](std::function<void()> fn) { fn(); }});
    }
    app::Reply sync_all() { return call_command(*d, "sync_all", "{}"); }
};

struct Device {
    StandInTenant tenant = StandIn::get().new_tenant();
    StandInUser user = tenant.create_user("owner@example.test");
    TempDir tmp;
    std::filesystem::path dir = tmp / "a";
    Dispatch commands{dir};

    Device() {
        setenv(cloud::SUPABASE_URL_VAR, tenant.url().c_str(), 1);
        setenv(cloud::SUPABASE_ANON_KEY_VAR, tenant.anon_key().c_str(), 1);
        storage::set_app_data_dir(dir);
        sign_in();
    }
    ~Device() {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    void sign_in() {
        cloud::StoredCredentials c{user.id, user.access_token, user.refresh_token,
                                   format_rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1)),
                                   user.email};
        EXPECT_TRUE(cloud::store_credentials_with_timeout(c).ok());
        cloud::reset_refresh_state();
        EXPECT_TRUE(storage::set_current_user(user.id).ok());
    }
    storage::DataArea area() { return *storage::resolve_data_area(); }
    storage::BoardList list() { return *storage::load_board_list(area()); }
    Json sync() {
        auto r = commands.sync_all();
        EXPECT_TRUE(r.ok) << r.body;
        return r.ok ? Json::parse(r.body) : Json();
    }
    std::vector<Json> logged(const std::string& method, const std::string& prefix) {
        std::vector<Json> out;
        for (const auto& e : tenant.requests())
            if (e.at("method") == method && e.at("path").get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    // Starts `sync_all` of this account on `data_dir` in a new process of this program.
    pid_t start_device(const std::filesystem::path& data_dir, const std::string& args = "") {
        std::filesystem::create_directories(data_dir);
        std::filesystem::remove(data_dir / "reply.json");
        // Everything the child needs is made before the fork: another thread may hold the
        // allocator's lock at that moment, so an allocation in the child (setenv) can wait forever.
        const std::pair<const char*, std::string> ours[] = {{OTHER_DEVICE_DIR_VAR, data_dir.string()},
                                                            {OTHER_DEVICE_USER_VAR, user.id},
                                                            {OTHER_DEVICE_ARGS_VAR, args}};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (std::none_of(std::begin(ours), std::end(ours),
                             [&](const auto& o) { return entry.substr(0, entry.find('=')) == o.first; }))
                env.emplace_back(entry);
        }
        for (const auto& [name, value] : ours)
            env.push_back(std::string(name) + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char arg0[] = "other-device", arg1[] = "--gtest_filter=OtherDevice.Sync", arg2[] = "--gtest_brief=1";
        char* const argv[] = {arg0, arg1, arg2, nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve("/proc/self/exe", argv, envp.data());
            ::_exit(127);
        }
        return pid;
    }
    // That process killed (SIGKILL) after `after`, wherever it then is.
    void run_killed(const std::filesystem::path& data_dir, std::chrono::milliseconds after) {
        const pid_t pid = start_device(data_dir);
        std::this_thread::sleep_for(after);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Runs `sync_all` as the other device of this account, on `other_dir`, in a new process of
    // this program; answers {"ok", "reply"} as it wrote them (null when it wrote nothing).
    Json run_other_device(const std::filesystem::path& other_dir, const std::string& args = "") {
        const pid_t pid = start_device(other_dir, args);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "other device status " << status;
        std::ifstream in(other_dir / "reply.json");
        if (!in)
            return Json();
        return Json::parse(in);
    }
};

} // namespace tobrel::testing
