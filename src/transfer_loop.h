// The transfer loop of batch mode: one libcurl multi handle runs every transfer of the run on the
// calling thread, within --parallel and --parallel-host, retries what broke, and hands every
// finished download to the parse workers.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "arguments.h"
#include "deleter.h"
#include "fetch.h"
#include "host_queues.h"
#include "list_reader.h"
#include "parse_workers.h"
#include "queue.h"

namespace batch {

using CurlMulti = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, Deleter<curl_share_cleanup>>;

// One multi handle for every transfer of the run, and what its handles share.
struct BatchCurl {
    CurlShare share;
    CurlMulti multi;
};

BatchCurl make_curl_handles();

// Sets the multi handle and the share handle up for the run; what libcurl refused, if anything.
std::optional<std::string> set_up_multi(CURLM* multi, CURLSH* share, const Options& options);

// What a transfer of batch mode may do: the options' limits, with the defaults of batch mode.
FetchLimits batch_limits(const Options& options);

struct TransferLoop {
    const Options& options;
    FetchLimits limits;
    TlsTrust trust;
    std::size_t window = 0;
    std::size_t unparsed_limit = 0;  // downloaded bodies waiting for a worker, at most
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    Queue<Fetched>& fetched;

    // Taken from the list, or due for a retry.
    HostQueues queued{.per_host = options.parallel_host, .per_multiplexing_host = options.parallel};
    std::multimap<Clock::time_point, std::unique_ptr<Job>> pausing{};  // before a retry, by when it is due
    std::unordered_map<CURL*, std::unique_ptr<Job>> running{};
    std::vector<CurlEasy> spare{};  // handles of finished transfers, reset
    std::size_t outstanding = 0;    // URLs taken from the list whose line the writer has not taken

    // Takes the URL from the list, to be fetched from `host` (what --parallel-host counts by).
    void take(ListedUrl listed, std::string host);
    // Starts what may start: retries whose pause is over first, then URLs in list order, each
    // within --parallel and --parallel-host.
    void launch();
    // Runs the transfers as far as they go without waiting; returns how many finished.
    std::size_t run_transfers();
    // Waits for a transfer to move, `extra` to become readable, a wake-up or the next retry.
    void wait(curl_waitfd& extra);
    bool idle() const noexcept;
    // Ends every transfer at once.
    void abandon();

private:
    void fail(std::unique_ptr<Job> job, Failure failure);
    void spare_handle(CurlEasy easy);
    std::optional<Failure> set_up(Job& job);
    void start(std::unique_ptr<Job> job);
    void fail_running(CURLMcode code);
    std::size_t harvest();
    int poll_timeout_ms() const;
};

}  // namespace batch
