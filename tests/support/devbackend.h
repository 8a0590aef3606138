#pragma once
// The stand-in backend for C++ tests: reads the state file that `scripts/devbackend.sh start`
// wrote (TOBREL_DEVBACKEND_STATE, else build/devbackend/state.json) and drives its control port.
// Every test works in a tenant of its own, dropped when the tenant object goes.
//
//   auto tenant = tobrel::testing::StandIn::get().new_tenant();
//   auto alice = tenant.create_user("alice@example.test", "password-1");
//   tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}, {"nth", 2}},
//                    {{"type", "reply"}, {"status", 401}, {"body", "{}"}});
//   ... point the client at tenant.url() with tenant.anon_key() ...
//   auto log = tenant.requests();
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::testing {

struct HttpResult {
    long status = 0; // 0 when no reply arrived
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string error;                                        // transport error text, if any
    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::optional<std::string> header(const std::string& name) const; // case-insensitive
};

// A plain HTTP request (no proxy). `headers` are sent in the given order.
HttpResult http_request(const std::string& method, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct StandInUser {
    std::string id;
    std::string email;
    std::string password;
    std::string access_token;
    std::string refresh_token;
};

class StandIn;

class StandInTenant {
public:
    StandInTenant(StandIn& owner, nlohmann::json created);
    ~StandInTenant();
    StandInTenant(StandInTenant&& other) noexcept;
    StandInTenant(const StandInTenant&) = delete;
    StandInTenant& operator=(const StandInTenant&) = delete;
    StandInTenant& operator=(StandInTenant&&) = delete;

    const std::string& id() const { return id_; }
    const std::string& url() const { return url_; } // the backend base URL (API port)
    const std::string& anon_key() const { return anon_key_; }
    const std::string& frontend_url() const { return frontend_url_; }

    // A user (and its profile row) with a first session.
    StandInUser create_user(const std::string& email, const std::string& password = "password-1",
                            bool confirmed = true, const std::string& display_name = {});
    // A fresh session's access token for a user, optionally with its own lifetime in seconds.
    std::string mint_token(const std::string& user_id, std::optional<int> ttl_seconds = std::nullopt);
    // Runs SQL as the table owner (fixtures only); returns the rows of the last statement.
    nlohmann::json sql(const std::string& statement, const nlohmann::json& params = nlohmann::json::array());

    // Fault rules: see devbackend/README.md for matchers and actions. Returns the rule's id.
    std::string add_fault(const nlohmann::json& match, const nlohmann::json& action);
    void clear_faults();
    // Requests parked by a `hold` rule; release one by its id, or all of a rule by the rule's id.
    nlohmann::json holds();
    bool wait_for_holds(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int release(const std::string& id);

    // The request log (secrets appear only as fingerprints) and per-route gauges.
    nlohmann::json requests(long since = 0);
    void clear_requests();
    nlohmann::json gauges();
    nlohmann::json outbox();
    nlohmann::json counts();

    // Tenant settings (token lifetime, reply modes, ...) and the tenant's clock offset.
    nlohmann::json settings(const nlohmann::json& patch);
    void set_clock(double offset_seconds);
    // Stores an object in the tenant's bucket, as an upload would have.
    void put_object(const std::string& key, const std::string& bytes, const std::string& content_type);

    // Keeps the tenant after this object goes (for debugging a failed test).
    void keep() { keep_ = true; }

private:
    HttpResult control(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr);
    StandIn* owner_;
    std::string id_, url_, anon_key_, frontend_url_;
    bool keep_ = false;
};

class StandIn {
public:
    // The running instance; fails the calling test (with the reason) when none is running.
    static StandIn& get();
    static bool available();

    StandInTenant new_tenant(const std::string& variant = {});
    const std::string& api_url() const { return api_url_; }
    const std::string& control_url() const { return control_url_; }
    // With `start --tls`: the HTTPS address of the API and the run's CA certificate (else empty).
    const std::string& tls_url() const { return tls_url_; }
    const std::string& ca_file() const { return ca_file_; }
    // The instance's run directory, which holds its database cluster's socket.
    const std::string& run_dir() const { return run_dir_; }
    HttpResult control(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr);

private:
    StandIn() = default;
    bool load();
    std::string api_url_, control_url_, control_token_, tls_url_, ca_file_, run_dir_, error_;
};

} // namespace tobrel::testing
