#pragma once
// Benchmarks against the stand-in backend: a run of the stand-in started and stopped by the
// program, and the replay of the requests an operation made (read from the stand-in's request
// log) by the curl tool or by libcurl in this process, the reference every cloud figure is
// paired with.
#include "support/devbackend.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobrel::bench {

inline int sh(const std::string& command) {
    return std::system(command.c_str());
}

struct StandInRun {
    StandInRun(std::string script, std::string state) : script_(std::move(script)), state_(std::move(state)) {
        setenv("TOBREL_DEVBACKEND_STATE", state_.c_str(), 1);
        if (sh("bash '" + script_ + "' start --tls --state '" + state_ + "' >&2") != 0)
            throw std::runtime_error("the stand-in backend did not start");
    }
    ~StandInRun() { sh("bash '" + script_ + "' stop --state '" + state_ + "' >&2"); }

private:
    std::string script_, state_;
};

// A curl config file that repeats the logged requests (same method, address and headers, with
// the real key and token in place of the log's fingerprints). Each response goes to `output`, in
// which "{}" stands for the request's position.
inline std::string curl_config(const std::vector<nlohmann::json>& requests, const std::string& base,
                               const std::string& key, const std::string& token,
                               const std::string& output = "/dev/null") {
    std::string out;
    std::size_t n = 0;
    for (const auto& r : requests) {
        if (!out.empty())
            out += "next\n";
        const std::string host = r.at("host").get<std::string>();
        const bool objects = host.find(".s3.") != std::string::npos;
        out += "url = \"" + (objects ? "http://" + host : base) + r.at("path").get<std::string>() + "\"\n";
        out += "request = \"" + r.at("method").get<std::string>() + "\"\n";
        std::string file = output;
        if (auto at = file.find("{}"); at != std::string::npos)
            file.replace(at, 2, std::to_string(n));
        ++n;
        out += "output = \"" + file + "\"\n";
        for (const auto& h : r.at("headers")) {
            std::string name = h.at(0).get<std::string>(), lower = name;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "host" || lower == "content-length" || lower == "accept" || lower == "user-agent")
                continue;
            std::string value = h.at(1).get<std::string>();
            if (lower == "apikey")
                value = key;
            if (lower == "authorization")
                value = "Bearer " + token;
            out += "header = \"" + name + ": " + value + "\"\n";
        }
        if (!r.at("body").is_null() && r.at("bodyLength").get<long>() > 0) {
            std::string body = r.at("body").get<std::string>();
            std::string escaped;
            for (char c : body) {
                if (c == '"' || c == '\\')
                    escaped += '\\';
                escaped += c;
            }
            out += "data-binary = \"" + escaped + "\"\n";
        }
    }
    return out;
}

inline std::vector<nlohmann::json> logged_since(testing::StandInTenant& t, long seq) {
    std::vector<nlohmann::json> out;
    for (const auto& e : t.requests())
        if (e.at("seq").get<long>() > seq)
            out.push_back(e);
    return out;
}

inline long last_seq(testing::StandInTenant& t) {
    long s = 0;
    for (const auto& e : t.requests())
        s = std::max(s, e.at("seq").get<long>());
    return s;
}

// The logged requests sent again from this process through libcurl, `width` at a time in log
// order (the same headers as curl_config sends, bodies from memory, no 100-continue round trip),
// each reply read and dropped. Fails unless every one is answered with a 2xx status.
inline void replay_with_libcurl(const std::vector<nlohmann::json>& requests, const std::string& base,
                                const std::string& key, const std::string& token, std::size_t width) {
    struct One {
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::string body;
    };
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        throw std::runtime_error("libcurl did not start");
    CURLM* multi = curl_multi_init();
    std::vector<One> ones(requests.size());
    auto drop = +[](char*, std::size_t size, std::size_t n, void*) { return size * n; };
    auto start = [&](std::size_t i) {
        const auto& r = requests[i];
        One& o = ones[i];
        o.easy = curl_easy_init();
        const std::string url = base + r.at("path").get<std::string>();
        curl_easy_setopt(o.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(o.easy, CURLOPT_CUSTOMREQUEST, r.at("method").get<std::string>().c_str());
        curl_easy_setopt(o.easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(o.easy, CURLOPT_WRITEFUNCTION, drop);
        for (const auto& h : r.at("headers")) {
            std::string name = h.at(0).get<std::string>(), lower = name;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "host" || lower == "content-length" || lower == "accept" || lower == "user-agent" ||
                lower == "expect")
                continue;
            std::string value = h.at(1).get<std::string>();
            if (lower == "apikey")
                value = key;
            if (lower == "authorization")
                value = "Bearer " + token;
            o.headers = curl_slist_append(o.headers, (name + ": " + value).c_str());
        }
        if (!r.at("body").is_null() && r.at("bodyLength").get<long>() > 0) {
            o.body = r.at("body").get<std::string>();
            curl_easy_setopt(o.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
            curl_easy_setopt(o.easy, CURLOPT_POSTFIELDS, o.body.data());
            o.headers = curl_slist_append(o.headers, "Expect:");
        }
        curl_easy_setopt(o.easy, CURLOPT_HTTPHEADER, o.headers);
        curl_multi_add_handle(multi, o.easy);
    };
    std::size_t next = 0, running = 0, failed = 0;
    for (; next < ones.size() && running < width; ++next, ++running)
        start(next);
    while (running > 0) {
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            long status = 0;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (msg->data.result != CURLE_OK || status < 200 || status > 299)
                ++failed;
            curl_multi_remove_handle(multi, msg->easy_handle);
            --running;
            if (next < ones.size())
                start(next++), ++running;
        }
        if (running > 0)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (auto& o : ones) {
        curl_easy_cleanup(o.easy);
        curl_slist_free_all(o.headers);
    }
    curl_multi_cleanup(multi);
    if (failed)
        throw std::runtime_error(std::to_string(failed) + " replayed requests failed");
}

// One curl process for the whole config; `flags` adds options such as "--parallel".
inline void run_curl(const std::filesystem::path& config, const std::string& flags = "") {
    if (sh("curl -s --noproxy '*' " + flags + " -K '" + config.string() + "'") != 0)
        throw std::runtime_error("curl failed");
}

} // namespace tobrel::bench
