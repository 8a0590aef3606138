#pragma once
// A service process of the stand-in of this test's own, on its own ports, serving the tenants of
// the running instance from that instance's database: a test can kill it and start it again
// without cutting any other test's requests. Tenants created after a start are known to it from
// its next start on. Its fault rules, holds and request log are its own (control()).
#include "support/devbackend.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tobrel::testing {

class PrivateStandInService {
public:
    // `dir` is an empty folder of the test's; the service is started at once.
    explicit PrivateStandInService(std::filesystem::path dir);
    ~PrivateStandInService(); // kills the service
    PrivateStandInService(const PrivateStandInService&) = delete;
    PrivateStandInService& operator=(const PrivateStandInService&) = delete;

    // The API address of a running or killed service (the same across restarts).
    const std::string& api_url() const { return api_url_; }
    bool running() const { return pid_ > 0; }
    // SIGKILL, as a crash would end it: connections are cut without replies.
    void kill();
    // Starts it again on the same ports; waits until it serves.
    void start();
    // A control request for one tenant, e.g. ("POST", id, "/faults", {...}); throws on a non-2xx.
    nlohmann::json control(const std::string& method, const std::string& tenant_id, const std::string& path,
                           const nlohmann::json& body = nullptr);

private:
    std::filesystem::path dir_;
    std::string token_, api_url_, control_url_;
    int api_port_ = 0, control_port_ = 0;
    pid_t pid_ = -1;
};

} // namespace tobrel::testing
