#include "transfer_loop.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "ascii.h"
#include "out_of_memory.h"

namespace batch {

namespace {

constexpr std::chrono::milliseconds default_timeout{30'000};
constexpr std::size_t default_max_page_size = std::size_t{64} << 20;

}  // namespace

FetchLimits batch_limits(const Options& options)
{
    return {.timeout = options.timeout.value_or(default_timeout),
            .max_page_size = options.max_page_size.value_or(default_max_page_size),
            .retries = options.retry,
            .public_only = options.public_only,
            .allow_file = options.allow_file};
}

std::optional<std::string> set_up_multi(CURLM* multi, CURLSH* share, const Options& options)
{
    const auto refused = [](std::string_view option, const char* reason) {
        return std::optional<std::string>{"libcurl refused " + std::string{option} + ": " + reason};
    };
    // TLS sessions are kept for new connections to a host seen before; connections and DNS
    // answers are kept by the multi handle itself.
    if (const CURLSHcode shared = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        shared != CURLSHE_OK) {
        return refused("CURLSHOPT_SHARE", curl_share_strerror(shared));
    }
    const struct {
        CURLMoption option;
        std::string_view name;
        long value;
    } settings[] = {
        {CURLMOPT_MAX_TOTAL_CONNECTIONS, "CURLMOPT_MAX_TOTAL_CONNECTIONS", options.parallel},
        {CURLMOPT_MAX_HOST_CONNECTIONS, "CURLMOPT_MAX_HOST_CONNECTIONS", options.parallel_host},
        {CURLMOPT_PIPELINING, "CURLMOPT_PIPELINING", CURLPIPE_MULTIPLEX},
    };
    for (const auto& setting : settings) {
        if (const CURLMcode set = curl_multi_setopt(multi, setting.option, setting.value); set != CURLM_OK) {
            if (set == CURLM_OUT_OF_MEMORY) {
                exit_out_of_memory();
            }
            return refused(setting.name, curl_multi_strerror(set));
        }
    }
    return std::nullopt;
}

BatchCurl make_curl_handles()
{
    BatchCurl curl{CurlShare{curl_share_init()}, CurlMulti{curl_multi_init()}};
    if (!curl.share || !curl.multi) {
        exit_out_of_memory();
    }
    return curl;
}


void TransferLoop::take(ListedUrl listed, std::string host)
{
    ++outstanding;
    if (auto refused = refused_before_transfer(listed.url, limits)) {
        fetched.push(Fetched{listed.index, std::move(listed.url), std::move(*refused)});
        return;
    }
    auto job = std::make_unique<Job>();
    job->index = listed.index;
    job->host = std::move(host);
    job->transfer.url = std::move(listed.url);
    job->transfer.limits = limits;
    job->transfer.trust = trust;
    queued.add(std::move(job));
}

// The job's line is its failure, at once; its handle, if it has one, goes back to the spares.
void TransferLoop::fail(std::unique_ptr<Job> job, Failure failure)
{
    fetched.push(Fetched{job->index, std::move(job->transfer.url), std::move(failure)});
    spare_handle(std::move(job->easy));
}

void TransferLoop::spare_handle(CurlEasy easy)
{
    if (easy && spare.size() < static_cast<std::size_t>(options.parallel)) {
        curl_easy_reset(easy.get());
        spare.push_back(std::move(easy));
    }
}

// Sets a new job's handle up; a failure is the job's.
std::optional<Failure> TransferLoop::set_up(Job& job)
{
    if (!spare.empty()) {
        job.easy = std::move(spare.back());
        spare.pop_back();
    } else {
        job.easy.reset(curl_easy_init());
        if (!job.easy) {
            return memory_ran_out_in_transfer();
        }
    }
    CURL* easy = job.easy.get();
    auto failure = prepare_transfer(easy, job.transfer);
    if (!failure) {
        failure = set_option(easy, CURLOPT_SHARE, share);
    }
    if (!failure) {
        failure = set_option(easy, CURLOPT_NOSIGNAL, 1L);
    }
    // Over https, wait for the first connection to a host to say (in its TLS handshake)
    // whether it carries several transfers at once (HTTP/2) rather than open more. Over
    // plain http that is known only at the end of a transfer, so waiting would hold every
    // transfer to the host behind the first.
    if (!failure && istarts_with(job.transfer.url, "https://")) {
        failure = set_option(easy, CURLOPT_PIPEWAIT, 1L);
    }
    return failure;
}

// Starts the job, already counted as running on its host; one libcurl will not run gets its
// line at once.
void TransferLoop::start(std::unique_ptr<Job> job)
{
    std::optional<Failure> failure;
    if (!job->easy) {
        failure = set_up(*job);
    }
    if (!failure) {
        const CURLMcode added = curl_multi_add_handle(multi, job->easy.get());
        if (added == CURLM_OUT_OF_MEMORY) {
            failure = memory_ran_out_in_transfer();
        } else if (added != CURLM_OK) {
            failure = Failure{ErrorKind::other,
                              std::string{"libcurl would not start the transfer: "} + curl_multi_strerror(added)};
        }
    }
    if (failure) {
        queued.finished(job->host);
        fail(std::move(job), std::move(*failure));
        return;
    }
    ++job->attempts;
    CURL* easy = job->easy.get();
    running.emplace(easy, std::move(job));
}

void TransferLoop::launch()
{
    const auto now = Clock::now();
    while (!pausing.empty() && pausing.begin()->first <= now) {
        queued.add_retry(std::move(pausing.begin()->second));
        pausing.erase(pausing.begin());
    }
    if (fetched.size() >= unparsed_limit) {
        return;  // the workers are behind: bodies would only pile up
    }
    const auto parallel = static_cast<std::size_t>(options.parallel);
    while (running.size() < parallel) {
        std::unique_ptr<Job> job = queued.next();
        if (!job) {
            break;
        }
        start(std::move(job));
    }
}

std::size_t TransferLoop::run_transfers()
{
    int still_running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &still_running);
    if (performed != CURLM_OK) {
        fail_running(performed);
    }
    return harvest();
}

void TransferLoop::wait(curl_waitfd& extra)
{
    const CURLMcode polled = curl_multi_poll(multi, &extra, 1, poll_timeout_ms(), nullptr);
    if (polled != CURLM_OK) {
        fail_running(polled);
        // Whatever made libcurl fail may last; the loop must not spin on it meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
}

// libcurl's loop itself failed: every transfer under way gets its line, so that none stays
// "running" for good.
void TransferLoop::fail_running(CURLMcode code)
{
    // libcurl's hooks hand it a refused allocation only in batch mode, where that is the failure
    // of the transfers under way, not of the run.
    const Failure failure = code == CURLM_OUT_OF_MEMORY
                                ? memory_ran_out_in_transfer()
                                : Failure{ErrorKind::other,
                                          std::string{"libcurl's transfer loop failed: "} + curl_multi_strerror(code)};
    for (auto& [easy, job] : running) {
        curl_multi_remove_handle(multi, easy);
        queued.finished(job->host);
        fetched.push(Fetched{job->index, std::move(job->transfer.url), failure});
    }
    running.clear();  // the handles go with their jobs: libcurl may still hold them
}

// Hands every finished transfer on, or sets it aside for a retry; returns how many finished.
std::size_t TransferLoop::harvest()
{
    std::size_t finished = 0;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = running.find(easy);
        if (found == running.end()) {
            continue;
        }
        ++finished;
        std::unique_ptr<Job> job = std::move(found->second);
        running.erase(found);
        // Known before the host's count goes down, so that its room is counted as streams.
        long version = 0;
        if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
            (version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3)) {
            queued.multiplexing.insert(job->host);
        }
        queued.finished(job->host);
        // A handle libcurl could not take out (it ran out of memory) goes with its job.
        const CURLMcode removed = curl_multi_remove_handle(multi, easy);
        Transfer& transfer = job->transfer;
        if (removed == CURLM_OK && worth_retrying(result, transfer, job->attempts)) {
            job->retry_at = Clock::now() + retry_pause(job->attempts);
            reset_for_retry(transfer);
            const auto due = job->retry_at;
            pausing.emplace(due, std::move(job));
            continue;
        }
        FetchResult outcome = finish_transfer(easy, result, transfer);
        fetched.push(Fetched{job->index, std::move(transfer.url), std::move(outcome)});
        if (removed == CURLM_OK) {
            spare_handle(std::move(job->easy));
        }
    }
    return finished;
}

bool TransferLoop::idle() const noexcept { return queued.waiting == 0 && pausing.empty() && running.empty(); }

// How long curl_multi_poll may sleep: until the next retry is due, and a second at most. A
// retry that is due but waits for its host is started when a transfer ends, not polled for.
int TransferLoop::poll_timeout_ms() const
{
    auto wait = std::chrono::milliseconds{1000};
    if (!pausing.empty()) {
        const auto now = Clock::now();
        const auto due = pausing.begin()->first;
        wait = due <= now ? std::chrono::milliseconds{0}
                          : std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }
    return static_cast<int>(wait.count());
}

void TransferLoop::abandon()
{
    for (auto& [easy, job] : running) {
        curl_multi_remove_handle(multi, easy);
    }
    running.clear();
    queued.clear();
    pausing.clear();
}

}  // namespace batch
