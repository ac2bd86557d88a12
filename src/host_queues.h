// The per-host scheduler of batch mode: the transfers that wait to start, kept by host, and how
// many each host has running, so that the next one to start is found within --parallel-host.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <curl/curl.h>

#include "deleter.h"
#include "fetch.h"

namespace batch {

using Clock = std::chrono::steady_clock;
using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

// A URL's transfer, from the moment it is taken from the list until its download is handed on.
struct Job {
    std::size_t index = 0;
    std::string host;  // what --parallel-host counts by
    Transfer transfer;
    CurlEasy easy;
    long attempts = 0;
    Clock::time_point retry_at{};
};

// The jobs that wait to start, kept by host, and the transfers each host has running. The next
// job to start is found without looking at any host that is full: only the hosts with room and a
// job waiting are ranked, by the job each would start (a due retry before any URL, then list
// order), so a turn of the loop costs what it starts, however many jobs wait.
struct HostQueues {
    struct Host {
        long running = 0;
        std::deque<std::unique_ptr<Job>> retries;  // their pause is over, in the order it ended
        std::deque<std::unique_ptr<Job>> fresh;    // in list order
    };
    using Rank = std::pair<bool, std::size_t>;  // (not a retry, list index)

    // --parallel-host counts connections. Over HTTP/1.1 a connection carries one transfer at a
    // time; once a host has answered over HTTP/2, its transfers are streams that libcurl puts on
    // the connections it has (CURLMOPT_MAX_HOST_CONNECTIONS keeps them to --parallel-host), so
    // only --parallel bounds them.
    long per_host = 1;
    long per_multiplexing_host = 1;
    std::unordered_set<std::string> multiplexing{};  // the hosts that answered over HTTP/2
    std::unordered_map<std::string, Host> hosts{};
    std::map<Rank, std::string> ready{};  // the hosts with room and a job waiting
    std::size_t waiting = 0;

    void add(std::unique_ptr<Job> job);
    void add_retry(std::unique_ptr<Job> job);
    // The next job that may start, counted as running on its host; null when none may.
    std::unique_ptr<Job> next();
    // One of the host's transfers is over.
    void finished(const std::string& name);
    void clear();

private:
    bool is_ready(const std::string& name, const Host& host) const noexcept;
    template <typename Change>
    void change_host(const std::string& name, Change&& change);
};

}  // namespace batch
