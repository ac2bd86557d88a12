// Batch mode, in four stages joined by queues:
//
//   reader thread    the list, read a piece at a time, one URL a line        -> urls
//   transfer loop    (the calling thread) one libcurl multi handle runs
//                    every transfer; each finished download                  -> fetched
//   workers          one per core but the loop's: parse, extract and render the page, or
//                    render the error line                                   -> lines
//   writer thread    puts the lines in input order (unless --unordered) and
//                    writes each whole, in one write(2) whenever standard
//                    output has room; tells the loop how many it wrote       -> written
//
// Two bounds keep the memory of a run independent of the length of its list:
//
// - The window: a URL counts against it from the moment the loop takes it from the list until
//   its line is written, and the loop takes no URL while the window is full (16 per --parallel
//   transfer). So at most `window` URLs are anywhere between the list and standard output, and a
//   slow page holds back at most that many lines behind it.
// - The bodies: no transfer starts while as many downloaded bodies wait for a worker as there
//   are workers, so the bodies held at once are at most --parallel downloading, the workers'
//   number plus --parallel waiting, and one per worker being parsed.
//
// No queue can hold more than the window, so the transfer loop never waits on a worker or on
// the writer. A line of the list is read into at most 64 KiB (src/list.h).
//
// The reader, the workers and the writer wake the loop from its curl_multi_poll with
// curl_multi_wakeup. The loop runs until every line is written, so that it is still reading the
// stop signals while the last lines wait for standard output. SIGINT and SIGTERM are blocked in
// every thread and read from a signalfd that the loop polls beside libcurl's sockets, so no work
// is done in a signal handler; an eventfd then stops the reader and the writer, whose waits
// (for the list, for room on standard output) watch it too.
#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "batch_output.h"
#include "deleter.h"
#include "fetch.h"
#include "list.h"
#include "out_of_memory.h"
#include "page_memory.h"
#include "page_report.h"
#include "queue.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;
using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, Deleter<curl_share_cleanup>>;
using CurlUrl = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, Deleter<curl_free>>;

constexpr std::chrono::milliseconds default_timeout{30'000};
constexpr std::size_t default_max_page_size = std::size_t{64} << 20;
constexpr int status_failed = 1;
constexpr int status_unreadable_list = 2;
constexpr int status_write_failed = 3;

void close_descriptor(int fd) noexcept
{
    ::close(fd);
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) noexcept : fd{opened} {}
    ~Descriptor()
    {
        if (fd >= 0) {
            close_descriptor(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A URL of the list, numbered from 0 in list order (lines without a URL are not counted). A
// line that cannot be a URL (one too long) carries the failure that is its line.
struct ListedUrl {
    std::size_t index = 0;
    std::string url;
    std::optional<Failure> failure;
};

struct Fetched {
    std::size_t index = 0;
    std::string url;
    FetchResult result;
};

struct Line {
    std::size_t index = 0;
    std::string text;
    bool failed = false;  // an error line
};

// The writer's word to the transfer loop: that many more lines are out of the window.
struct Written {
    std::size_t lines = 0;
    bool write_failed = false;
};

// Runs a thread's work; running out of memory anywhere in it ends the process as it does in
// one-URL mode.
template <typename Work>
void guarded(Work&& work) noexcept
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}

// ---------------------------------------------------------------------------------------------
// The reader

// Reads the list a piece at a time and queues its URLs; stops at the end of the input, when
// `stop` becomes readable, or when the queue is closed. A read error is left in `error`.
void read_list(int input, int stop, Queue<ListedUrl>& urls, CURLM* multi, std::string& error)
{
    std::vector<char> buffer(std::size_t{64} << 10);
    ListLines list;
    std::size_t index = 0;
    bool open = true;
    while (open) {
        pollfd ready[2] = {{input, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            break;
        }
        if (ready[1].revents != 0) {
            break;
        }
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = std::strerror(errno);
            break;
        }
        if (got == 0) {
            list.end();
        } else {
            list.add({buffer.data(), static_cast<std::size_t>(got)});
        }
        while (open) {
            std::optional<ListEntry> entry = list.next();
            if (!entry) {
                break;
            }
            bool was_empty = false;
            open = urls.push(ListedUrl{index++, std::move(entry->url), std::move(entry->failure)}, &was_empty);
            if (open && was_empty) {
                curl_multi_wakeup(multi);
            }
        }
        open = open && got > 0;
    }
    urls.close();
    curl_multi_wakeup(multi);
}

// ---------------------------------------------------------------------------------------------
// The workers

void make_lines(Queue<Fetched>& fetched, Queue<Line>& lines, CURLM* multi, const Options& options)
{
    while (std::optional<Fetched> item = fetched.pop()) {
        // A body fewer waits: the loop may start another transfer.
        curl_multi_wakeup(multi);
        Line line{item->index, {}, false};
        PageLine made = Failure{};
        if (auto* page = std::get_if<FetchedPage>(&item->result)) {
            made = page_report_line(item->url, std::move(*page), options);
        } else {
            made = std::move(std::get<Failure>(item->result));
        }
        if (auto* failure = std::get_if<Failure>(&made)) {
            line.text = render_error_line(item->url, *failure);
            line.failed = true;
        } else {
            line.text = std::move(std::get<std::string>(made));
        }
        if (!lines.push(std::move(line))) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The writer

struct WriterOutcome {
    std::size_t done = 0;
    std::size_t failures = 0;
    bool write_failed = false;
    int error = 0;  // why the write failed
};

// Writes the lines as they come (in input order unless `ordered` is false) until the queue is
// finished, or until the output gives up on a line at a stop.
void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, bool ordered, int stop,
                 Progress& progress, WriterOutcome& outcome)
{
    LineOutput output{STDOUT_FILENO, stop};
    std::map<std::size_t, Line> held;  // ready lines that wait for an earlier one
    std::size_t next = 0;              // the index of the line to write next, in input order
    bool stopped = false;
    const auto write_one = [&](const Line& line) {
        progress.clear_before_lines();
        if (!outcome.write_failed) {
            const WriteResult result = output.write(line.text);
            outcome.write_failed = result == WriteResult::failed;
            outcome.error = outcome.write_failed ? errno : 0;
            stopped = result == WriteResult::stopped;
        }
        ++outcome.done;
        outcome.failures += line.failed ? 1 : 0;
    };
    while (!stopped) {
        std::optional<Line> line = progress.shown ? lines.pop_for(std::chrono::milliseconds{250}) : lines.pop();
        if (!line) {
            if (lines.finished()) {
                break;
            }
            progress.draw(outcome.done, outcome.failures, true);
            continue;
        }
        std::size_t count = 0;
        if (!ordered) {
            write_one(*line);
            count = 1;
        } else {
            held.emplace(line->index, std::move(*line));
            while (!stopped && !held.empty() && held.begin()->first == next) {
                write_one(held.begin()->second);
                held.erase(held.begin());
                ++next;
                ++count;
            }
        }
        if (count > 0) {
            written.push(Written{count, outcome.write_failed});
            curl_multi_wakeup(multi);
            progress.draw(outcome.done, outcome.failures);
        }
    }
    progress.clear();
}

// ---------------------------------------------------------------------------------------------
// The transfer loop

struct Job {
    std::size_t index = 0;
    std::string host;  // what --parallel-host counts by
    Transfer transfer;
    CurlEasy easy;
    long attempts = 0;
    Clock::time_point retry_at{};
};

// The host and port the URL names, "" when libcurl cannot read it (its transfer fails at once).
std::string host_of(const std::string& url)
{
    const CurlUrl parsed{curl_url()};
    if (!parsed) {
        exit_out_of_memory();
    }
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return "";
    }
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    const CurlText owned_host{host};
    curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    const CurlText owned_port{port};
    return std::string{host != nullptr ? host : ""} + ":" + (port != nullptr ? port : "");
}

bool starts_with_https(std::string_view url) noexcept
{
    constexpr std::string_view scheme = "https://";
    return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// What a transfer of batch mode may do: the options' limits, with the defaults of batch mode.
FetchLimits batch_limits(const Options& options)
{
    return {.timeout = options.timeout.value_or(default_timeout),
            .max_page_size = options.max_page_size.value_or(default_max_page_size),
            .retries = options.retry,
            .public_only = options.public_only,
            .allow_file = options.allow_file};
}

// Sets the multi handle and the share handle up for the run; what libcurl refused, if anything.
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

    static bool has_jobs(const Host& host) noexcept { return !host.retries.empty() || !host.fresh.empty(); }

    static Rank rank_of(const Host& host) noexcept
    {
        return host.retries.empty() ? Rank{true, host.fresh.front()->index} : Rank{false, host.retries.front()->index};
    }

    bool is_ready(const std::string& name, const Host& host) const noexcept
    {
        return host.running < (multiplexing.contains(name) ? per_multiplexing_host : per_host) && has_jobs(host);
    }

    // Applies `change` to the host's entry, keeping `ready` true to it; a host with nothing
    // queued or running is forgotten.
    template <typename Change>
    void change_host(const std::string& name, Change&& change)
    {
        Host& host = hosts[name];
        if (is_ready(name, host)) {
            ready.erase(rank_of(host));
        }
        change(host);
        if (is_ready(name, host)) {
            ready.emplace(rank_of(host), name);
        } else if (host.running == 0 && !has_jobs(host)) {
            hosts.erase(name);
        }
    }

    void add(std::unique_ptr<Job> job)
    {
        ++waiting;
        const std::string name = job->host;
        change_host(name, [&](Host& host) { host.fresh.push_back(std::move(job)); });
    }

    void add_retry(std::unique_ptr<Job> job)
    {
        ++waiting;
        const std::string name = job->host;
        change_host(name, [&](Host& host) { host.retries.push_back(std::move(job)); });
    }

    // The next job that may start, counted as running on its host; null when none may.
    std::unique_ptr<Job> next()
    {
        if (ready.empty()) {
            return nullptr;
        }
        const std::string name = ready.begin()->second;
        std::unique_ptr<Job> job;
        change_host(name, [&](Host& host) {
            auto& queue = host.retries.empty() ? host.fresh : host.retries;
            job = std::move(queue.front());
            queue.pop_front();
            ++host.running;
        });
        --waiting;
        return job;
    }

    void finished(const std::string& name)
    {
        change_host(name, [](Host& host) { --host.running; });
    }

    void clear()
    {
        hosts.clear();
        ready.clear();
        waiting = 0;
    }
};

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
    std::size_t outstanding = 0;    // URLs taken from the list whose line is not written

    void take(ListedUrl listed)
    {
        ++outstanding;
        if (auto refused = refused_before_transfer(listed.url, limits)) {
            fetched.push(Fetched{listed.index, std::move(listed.url), std::move(*refused)});
            return;
        }
        auto job = std::make_unique<Job>();
        job->index = listed.index;
        job->host = host_of(listed.url);
        job->transfer.url = std::move(listed.url);
        job->transfer.limits = limits;
        job->transfer.trust = trust;
        queued.add(std::move(job));
    }

    // The job's line is its failure, at once; its handle, if it has one, goes back to the spares.
    void fail(std::unique_ptr<Job> job, Failure failure)
    {
        fetched.push(Fetched{job->index, std::move(job->transfer.url), std::move(failure)});
        spare_handle(std::move(job->easy));
    }

    void spare_handle(CurlEasy easy)
    {
        if (easy && spare.size() < static_cast<std::size_t>(options.parallel)) {
            curl_easy_reset(easy.get());
            spare.push_back(std::move(easy));
        }
    }

    // Sets a new job's handle up; a failure is the job's.
    std::optional<Failure> set_up(Job& job)
    {
        if (!spare.empty()) {
            job.easy = std::move(spare.back());
            spare.pop_back();
        } else {
            job.easy.reset(curl_easy_init());
            if (!job.easy) {
                exit_out_of_memory();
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
        if (!failure && starts_with_https(job.transfer.url)) {
            failure = set_option(easy, CURLOPT_PIPEWAIT, 1L);
        }
        return failure;
    }

    // Starts the job, already counted as running on its host; one libcurl will not run gets its
    // line at once.
    void start(std::unique_ptr<Job> job)
    {
        std::optional<Failure> failure;
        if (!job->easy) {
            failure = set_up(*job);
        }
        if (!failure) {
            const CURLMcode added = curl_multi_add_handle(multi, job->easy.get());
            if (added == CURLM_OUT_OF_MEMORY) {
                exit_out_of_memory();
            }
            if (added != CURLM_OK) {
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

    // Starts what may start: retries whose pause is over first, then URLs in list order, each
    // within --parallel and --parallel-host.
    void launch()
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

    // Runs the transfers as far as they go without waiting; returns how many finished.
    std::size_t run_transfers()
    {
        int still_running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &still_running);
        if (performed != CURLM_OK) {
            fail_running(performed);
        }
        return harvest();
    }

    // Waits for a transfer to move, `extra` to become readable, a wake-up or the next retry.
    void wait(curl_waitfd& extra)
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
    void fail_running(CURLMcode code)
    {
        if (code == CURLM_OUT_OF_MEMORY) {
            exit_out_of_memory();
        }
        const std::string reason = std::string{"libcurl's transfer loop failed: "} + curl_multi_strerror(code);
        for (auto& [easy, job] : running) {
            curl_multi_remove_handle(multi, easy);
            queued.finished(job->host);
            fetched.push(Fetched{job->index, std::move(job->transfer.url), Failure{ErrorKind::other, reason}});
        }
        running.clear();  // the handles go with their jobs: libcurl may still hold them
    }

    // Hands every finished transfer on, or sets it aside for a retry; returns how many finished.
    std::size_t harvest()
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
            const CURLMcode removed = curl_multi_remove_handle(multi, easy);
            if (removed == CURLM_OUT_OF_MEMORY) {
                exit_out_of_memory();
            }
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

    bool idle() const noexcept { return queued.waiting == 0 && pausing.empty() && running.empty(); }

    // How long curl_multi_poll may sleep: until the next retry is due, and a second at most. A
    // retry that is due but waits for its host is started when a transfer ends, not polled for.
    int poll_timeout_ms() const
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

    // Ends every transfer at once.
    void abandon()
    {
        for (auto& [easy, job] : running) {
            curl_multi_remove_handle(multi, easy);
        }
        running.clear();
        queued.clear();
        pausing.clear();
    }
};

// ---------------------------------------------------------------------------------------------
// The run: its stop signals, its libcurl handles, its stages, the loop, and its end

// SIGINT and SIGTERM, blocked from here on in this thread and in every thread started from it
// (libcurl's resolver threads included), and read from a descriptor that the loop polls.
struct StopSignals {
    sigset_t set = make_set();
    Descriptor fd{open_blocked(set)};

    static sigset_t make_set() noexcept
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        return signals;
    }

    static int open_blocked(const sigset_t& signals) noexcept
    {
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    }

    // The signal that has come, 0 for none.
    int received() const noexcept
    {
        signalfd_siginfo received{};
        if (::read(fd.fd, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
            return static_cast<int>(received.ssi_signo);
        }
        return 0;
    }

    // Ends the process as the signal ends a program, so that a calling shell sees 128 + its
    // number and stops too. The other threads go with it.
    int end_by(int signal) const noexcept
    {
        std::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(signal);
        return 128 + signal;
    }
};

// One multi handle for every transfer of the run, and what its handles share.
struct BatchCurl {
    CurlShare share;
    CurlMulti multi;
};

BatchCurl make_curl_handles()
{
    BatchCurl curl{CurlShare{curl_share_init()}, CurlMulti{curl_multi_init()}};
    if (!curl.share || !curl.multi) {
        exit_out_of_memory();
    }
    return curl;
}

// The stages on threads of their own, and the queues between them and the loop. Each queue
// holds at most the window (`written`, one word more, so that the writer never waits on it).
struct Stages {
    Queue<ListedUrl> urls;
    Queue<Fetched> fetched;
    Queue<Line> lines;
    Queue<Written> written;
    Descriptor stop{::eventfd(0, EFD_CLOEXEC)};  // readable once the run stops
    Progress progress;
    std::string read_error;
    WriterOutcome outcome;
    std::jthread reader;
    std::jthread writer;
    std::vector<std::jthread> workers;

    explicit Stages(std::size_t window) : urls{window}, fetched{window}, lines{window}, written{window + 1} {}

    // A thread the system will not start (no memory for its stack) is memory running out
    // before any line is written; the run goes on with fewer workers, if one started.
    void start(int input, const Options& options, CURLM* multi, unsigned worker_count)
    {
        try {
            reader = std::jthread{[this, input, multi] {
                guarded([&] { read_list(input, stop.fd, urls, multi, read_error); });
            }};
            writer = std::jthread{[this, multi, ordered = !options.unordered] {
                guarded([&] { write_lines(lines, written, multi, ordered, stop.fd, progress, outcome); });
            }};
            workers.reserve(worker_count);
            for (unsigned i = 0; i < worker_count; ++i) {
                workers.emplace_back(
                    [this, &options, multi] { guarded([&] { make_lines(fetched, lines, multi, options); }); });
            }
        } catch (const std::system_error&) {
            if (!reader.joinable() || !writer.joinable() || workers.empty()) {
                exit_out_of_memory();
            }
        }
    }

    // Nothing more is read, fetched, made or begun on standard output.
    void stop_now()
    {
        urls.abandon();
        fetched.abandon();
        lines.abandon();
        [[maybe_unused]] const int woken = ::eventfd_write(stop.fd, 1);
    }

    // Waits for every stage to end; after stop_now, or once the loop has handed on its last download.
    void join()
    {
        fetched.close();
        reader.join();
        for (std::jthread& worker : workers) {
            worker.join();
        }
        lines.close();
        written.close();
        writer.join();
    }
};

// A line of the list that is already its failure (a URL too long) goes to the workers as one;
// any other is the loop's to fetch.
void take_from_list(TransferLoop& loop, ListedUrl listed)
{
    if (listed.failure) {
        ++loop.outstanding;
        loop.fetched.push(Fetched{listed.index, std::move(listed.url), std::move(*listed.failure)});
        return;
    }
    loop.take(std::move(listed));
}

struct Ending {
    int signal = 0;  // the stop signal that came
    bool write_failed = false;
};

// Takes URLs from the list within the window and runs their transfers, until every URL's line
// is written, a stop signal comes, or standard output cannot be written.
Ending run_loop(TransferLoop& loop, Stages& stages, const StopSignals& signals)
{
    Ending ending;
    bool list_done = false;
    guarded([&] {
        while (true) {
            while (const auto word = stages.written.try_pop()) {
                loop.outstanding -= word->lines;
                ending.write_failed = ending.write_failed || word->write_failed;
            }
            if (ending.signal != 0 || ending.write_failed) {
                return;
            }
            while (!list_done && loop.outstanding < loop.window) {
                std::optional<ListedUrl> listed = stages.urls.try_pop();
                if (!listed) {
                    list_done = stages.urls.finished();
                    break;
                }
                take_from_list(loop, std::move(*listed));
            }
            loop.launch();
            const std::size_t finished = loop.run_transfers();
            if (list_done && loop.idle() && loop.outstanding == 0) {
                return;
            }
            if (finished > 0) {
                continue;  // their places go to the next transfers at once
            }
            curl_waitfd signal_wait{signals.fd.fd, CURL_WAIT_POLLIN, 0};
            loop.wait(signal_wait);
            ending.signal = signals.received();
        }
    });
    return ending;
}

// Stops what still runs and gives the run's exit status.
int end_run(const Ending& ending, TransferLoop& loop, Stages& stages, const StopSignals& signals)
{
    if (ending.signal != 0) {
        loop.abandon();
        stages.stop_now();
        // The writer ends within LineOutput::finish_within. The reader and the workers are not
        // waited for: nothing they do reaches the output now, and a page being parsed could
        // hold the end past its bound.
        stages.writer.join();
        return signals.end_by(ending.signal);
    }
    if (ending.write_failed) {
        loop.abandon();
        stages.stop_now();
    }
    stages.join();
    if (stages.outcome.write_failed) {
        std::fprintf(stderr, "Failed to write report\n%s\n", std::strerror(stages.outcome.error));
        return status_write_failed;
    }
    if (!stages.read_error.empty()) {
        std::fprintf(stderr, "kestrum: cannot read the list of URLs: %s\n", stages.read_error.c_str());
        return status_unreadable_list;
    }
    return stages.outcome.failures > 0 ? status_failed : 0;
}

}  // namespace

unsigned parse_workers(unsigned cores) noexcept
{
    return cores > 2 ? cores - 1 : std::max(1U, cores);
}

int run_batch(int input, const Options& options)
{
    const StopSignals signals;  // before any thread starts, so that every thread has them blocked
    const BatchCurl curl = make_curl_handles();
    if (const auto failure = set_up_multi(curl.multi.get(), curl.share.get(), options)) {
        std::fprintf(stderr, "kestrum: cannot set up batch mode: %s\n", failure->c_str());
        return status_failed;
    }
    // 16 lines per transfer: enough that a page slow to parse at the head of the window rarely
    // leaves the workers idle; a line is small beside the page it was made from.
    const std::size_t window = 16 * static_cast<std::size_t>(options.parallel);
    const unsigned workers = parse_workers(std::thread::hardware_concurrency());
    // Every page's parse and extraction within its share of the machine's memory, unless the
    // command line gives the budget.
    Options page_options = options;
    page_options.max_page_memory = options.max_page_memory.value_or(batch_page_memory_budget(workers));
    // glibc serves large allocations from its heaps once its threshold for mapping them apart has
    // risen with the first large one freed (up to 32 MiB), and keeps what they leave there: a run
    // that met a few large pages held their memory to its end. Fixed thresholds map every
    // allocation of 1 MiB or more (the arena's blocks among them) apart, back to the system when
    // freed, and give back a heap's free top beyond 2 MiB, so a worker keeps little after a page.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    let_pages_take_shortages();

    Stages stages{window};
    if (signals.fd.fd < 0 || stages.stop.fd < 0) {
        std::fprintf(stderr, "kestrum: cannot set up batch mode: %s\n", std::strerror(errno));
        return status_failed;
    }
    stages.progress.shown = options.progress && Progress::has_a_screen();
    stages.progress.lines_may_reach_the_screen = Progress::output_is_a_stream();
    if (stages.progress.shown) {
        stages.progress.total = count_urls(input, signals.fd.fd);
    }
    stages.start(input, page_options, curl.multi.get(), workers);

    TransferLoop loop{.options = options,
                      .limits = batch_limits(options),
                      .trust = {.cacert = options.cacert, .capath = options.capath, .insecure = options.insecure},
                      .window = window,
                      .unparsed_limit = workers,
                      .multi = curl.multi.get(),
                      .share = curl.share.get(),
                      .fetched = stages.fetched};
    const Ending ending = run_loop(loop, stages, signals);
    return end_run(ending, loop, stages, signals);
}
