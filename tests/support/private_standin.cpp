#include "support/private_standin.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tobrel::testing {

namespace fs = std::filesystem;

namespace {

int port_of(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

std::string random_token() {
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 48; ++i)
        out += "0123456789abcdef"[rd() % 16];
    return out;
}

} // namespace

PrivateStandInService::PrivateStandInService(fs::path dir) : dir_(std::move(dir)), token_(random_token()) {
    StandIn& shared = StandIn::get();
    if (shared.run_dir().empty())
        throw std::runtime_error("the stand-in's state names no run directory");
    // The cluster's socket, reached through a link: this folder is the service's run directory,
    // and it is not named as the instance's, so nothing of the instance's is ever removed with it.
    fs::create_directories(dir_ / "objects");
    for (const auto& e : fs::directory_iterator(shared.run_dir()))
        if (e.path().filename().string().rfind(".s.PGSQL.", 0) == 0 && e.path().extension() != ".lock")
            fs::create_symlink(e.path(), dir_ / e.path().filename());
    start();
}

PrivateStandInService::~PrivateStandInService() {
    kill();
}

void PrivateStandInService::kill() {
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGKILL); // its own process group (setsid below)
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void PrivateStandInService::start() {
    if (pid_ > 0)
        return;
    const fs::path state = dir_ / "state.json";
    fs::remove(state);
    // The "database" pid the service watches is this test process: if the test dies, the service
    // sees it gone within seconds and ends itself, and the cluster it would signal is not the
    // shared one. The state file stays until the service is killed.
    const std::string pg_pid = std::to_string(::getpid());
    const std::string api = std::to_string(api_port_), ctl = std::to_string(control_port_);
    const fs::path service_dir = fs::path(TOBREL_SOURCE_DIR) / "devbackend";
    const fs::path log = dir_ / "service.log";
    // Everything the child needs is made before the fork: a child of a threaded process may only
    // make async-signal-safe calls before it execs.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("STANDIN_", 0) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("STANDIN_CONTROL_TOKEN=" + token_);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text{
        "node",         "--import", "tsx",  "src/main.ts", "--run-dir", dir_.string(),    "--state",
        state.string(), "--pg-pid", pg_pid, "--api-port",  api,         "--control-port", ctl};
    std::vector<char*> argv;
    for (auto& a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (::chdir(service_dir.c_str()) != 0)
            ::_exit(127);
        ::execvpe("node", argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    // Up once its state file names it; generous, the machine may be busy.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the private stand-in service ended at its start; see " + log.string());
        }
        std::ifstream in(state);
        if (in) {
            try {
                auto s = nlohmann::json::parse(in);
                if (s.at("pid").get<long>() == pid_) {
                    api_url_ = s.at("apiUrl").get<std::string>();
                    control_url_ = s.at("controlUrl").get<std::string>();
                    api_port_ = port_of(api_url_);
                    control_port_ = port_of(control_url_);
                    return;
                }
            } catch (const std::exception&) {
                // written in place by rename; a parse failure is a file of another start
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill();
    throw std::runtime_error("the private stand-in service did not come up; see " + log.string());
}

nlohmann::json PrivateStandInService::control(const std::string& method, const std::string& tenant_id,
                                              const std::string& path, const nlohmann::json& body) {
    auto r = http_request(method, control_url_ + "/__standin/tenants/" + tenant_id + path,
                          {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    if (r.status < 200 || r.status >= 300)
        throw std::runtime_error("private stand-in control " + method + " " + path + " failed (" +
                                 std::to_string(r.status) + "): " + r.body + r.error);
    return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
}

} // namespace tobrel::testing
