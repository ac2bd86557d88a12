// Batch mode, in four stages joined by queues:
//
//   reader thread    the list, read a piece at a time, one URL a line        -> urls
//   transfer loop    (the calling thread) one libcurl multi handle runs
//                    every transfer; each finished download                  -> fetched
//   workers          one per core: parse, extract and render the page, or
//                    render the error line                                   -> lines
//   writer thread    puts the lines in input order (unless --unordered) and
//                    writes each in one write(2); tells the loop how many
//                    it wrote                                                -> written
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
// the writer.
//
// The reader, the workers and the writer wake the loop from its curl_multi_poll with
// curl_multi_wakeup.
// SIGINT and SIGTERM are blocked in every thread and read from a signalfd that the loop polls
// beside libcurl's sockets, so no work is done in a signal handler.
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
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deleter.h"
#include "fetch.h"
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

// A URL of the list, numbered from 0 in list order (lines without a URL are not counted).
struct ListedUrl {
    std::size_t index = 0;
    std::string url;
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
    std::string pending;  // the start of a line whose end has not been read yet
    std::size_t index = 0;
    bool open = true;
    const auto queue_line = [&](std::string_view line) {
        const auto url = url_of_line(line);
        if (!url) {
            return true;
        }
        bool was_empty = false;
        if (!urls.push(ListedUrl{index++, std::string{*url}}, &was_empty)) {
            return false;
        }
        if (was_empty) {
            curl_multi_wakeup(multi);
        }
        return true;
    };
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
            if (!pending.empty()) {
                queue_line(pending);
            }
            break;
        }
        std::string_view piece{buffer.data(), static_cast<std::size_t>(got)};
        for (auto end = piece.find('\n'); open && end != std::string_view::npos; end = piece.find('\n')) {
            if (pending.empty()) {
                open = queue_line(piece.substr(0, end));
            } else {
                pending.append(piece.substr(0, end));
                open = queue_line(pending);
                pending.clear();
            }
            piece.remove_prefix(end + 1);
        }
        pending.append(piece);
    }
    urls.close();
    curl_multi_wakeup(multi);
}

// The number of URLs in the list, when it is a regular file: read once ahead of the run, from
// where the run will start reading, for the progress meter's total.
std::optional<std::size_t> count_urls(int input)
{
    struct stat status {};
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    off_t at = ::lseek(input, 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    std::string line;
    std::size_t count = 0;
    while (true) {
        const ssize_t got = ::pread(input, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        at += got;
        std::string_view piece{buffer.data(), static_cast<std::size_t>(got)};
        for (auto end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n')) {
            // Only the start of a line decides whether it holds a URL, so a long one is not kept.
            if (line.size() < 4096) {
                line.append(piece.substr(0, std::min<std::size_t>(end, 4096)));
            }
            count += url_of_line(line) ? 1U : 0U;
            line.clear();
            piece.remove_prefix(end + 1);
        }
        if (line.size() < 4096) {
            line.append(piece.substr(0, 4096));
        }
    }
    return count + (url_of_line(line) ? 1U : 0U);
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
// The writer and the progress meter

// The meter on standard error: one line, rewritten in place, at most ten times a second.
struct Progress {
    bool shown = false;
    std::optional<std::size_t> total;
    Clock::time_point start = Clock::now();
    Clock::time_point drawn{};

    void draw(std::size_t done, std::size_t failures, bool now = false)
    {
        const auto at = Clock::now();
        if (!shown || (!now && at - drawn < std::chrono::milliseconds{100})) {
            return;
        }
        drawn = at;
        const double seconds = std::chrono::duration<double>(at - start).count();
        char text[160];
        const int length = std::snprintf(
            text, sizeof text, "\r%zu%s%s URLs done, %zu failed, %.0f pages/s, %.1f s\x1b[K", done, total ? "/" : "",
            total ? std::to_string(*total).c_str() : "", failures, seconds > 0 ? static_cast<double>(done) / seconds : 0.0,
            seconds);
        if (length > 0) {
            write_report(STDERR_FILENO, {text, std::min(sizeof text - 1, static_cast<std::size_t>(length))});
        }
    }

    void clear() const
    {
        if (shown) {
            write_report(STDERR_FILENO, "\r\x1b[K");
        }
    }
};

struct WriterOutcome {
    std::size_t done = 0;
    std::size_t failures = 0;
    bool write_failed = false;
};

void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, bool ordered, Progress& progress,
                 WriterOutcome& outcome)
{
    std::map<std::size_t, Line> held;  // ready lines that wait for an earlier one
    std::size_t next = 0;              // the index of the line to write next, in input order
    const auto write_one = [&](const Line& line) {
        if (!outcome.write_failed && !write_report(STDOUT_FILENO, line.text)) {
            outcome.write_failed = true;
        }
        ++outcome.done;
        outcome.failures += line.failed ? 1 : 0;
    };
    while (true) {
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
            while (!held.empty() && held.begin()->first == next) {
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

// A transfer that may go through on a second try: it could not connect, timed out, or was cut
// off. An answer, whatever its HTTP status, is never tried again, nor a page that was too large.
bool worth_retrying(CURLcode result, const Transfer& transfer) noexcept
{
    if (transfer.too_large) {
        return false;
    }
    switch (result) {
    case CURLE_OK: return transfer.head_open;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

// 0.5 s before the first retry, then twice as long each time, 8 s at most.
std::chrono::milliseconds retry_pause(long attempts) noexcept
{
    return std::chrono::milliseconds{500L << std::min(attempts - 1, 4L)};
}

struct TransferLoop {
    const Options& options;
    FetchLimits limits;
    std::size_t window = 0;
    std::size_t unparsed_limit = 0;  // downloaded bodies waiting for a worker, at most
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    Queue<Fetched>& fetched;

    std::deque<std::unique_ptr<Job>> waiting{};   // taken from the list, not started yet
    std::vector<std::unique_ptr<Job>> retrying{};  // waiting out the pause before a retry
    std::unordered_map<CURL*, std::unique_ptr<Job>> running{};
    std::unordered_map<std::string, long> per_host{};  // running transfers by host
    std::vector<CurlEasy> spare{};                     // handles of finished transfers, reset
    std::size_t outstanding = 0;                     // URLs taken from the list whose line is not written

    void take(ListedUrl listed)
    {
        ++outstanding;
        if (const auto nul = listed.url.find('\0'); nul != std::string::npos) {
            // libcurl would fetch the URL cut at the NUL byte.
            fetched.push(Fetched{listed.index, std::move(listed.url),
                                 Failure{ErrorKind::bad_url, "the URL holds the control byte \\x00 at byte " + std::to_string(nul + 1)}});
            return;
        }
        auto job = std::make_unique<Job>();
        job->index = listed.index;
        job->host = host_of(listed.url);
        job->transfer.url = std::move(listed.url);
        job->transfer.limits = limits;
        waiting.push_back(std::move(job));
    }

    bool host_has_room(const Job& job) const
    {
        const auto found = per_host.find(job.host);
        return found == per_host.end() || found->second < options.parallel_host;
    }

    void start(std::unique_ptr<Job> job)
    {
        if (!job->easy) {
            if (!spare.empty()) {
                job->easy = std::move(spare.back());
                spare.pop_back();
            } else {
                job->easy.reset(curl_easy_init());
                if (!job->easy) {
                    exit_out_of_memory();
                }
            }
            CURL* easy = job->easy.get();
            prepare_transfer(easy, job->transfer);
            curl_easy_setopt(easy, CURLOPT_SHARE, share);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            // Over https, wait for the first connection to a host to say (in its TLS handshake)
            // whether it carries several transfers at once (HTTP/2) rather than open more. Over
            // plain http that is known only at the end of a transfer, so waiting would hold every
            // transfer to the host behind the first.
            if (starts_with_https(job->transfer.url)) {
                curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
            }
        }
        ++job->attempts;
        ++per_host[job->host];
        if (curl_multi_add_handle(multi, job->easy.get()) == CURLM_OUT_OF_MEMORY) {
            exit_out_of_memory();
        }
        CURL* easy = job->easy.get();
        running.emplace(easy, std::move(job));
    }

    // Starts what may start: retries whose pause is over first, then URLs in list order, each
    // within --parallel and --parallel-host.
    void launch()
    {
        if (fetched.size() >= unparsed_limit) {
            return;  // the workers are behind: bodies would only pile up
        }
        const auto now = Clock::now();
        const auto parallel = static_cast<std::size_t>(options.parallel);
        for (auto it = retrying.begin(); it != retrying.end() && running.size() < parallel;) {
            if ((*it)->retry_at <= now && host_has_room(**it)) {
                start(std::move(*it));
                it = retrying.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = waiting.begin(); it != waiting.end() && running.size() < parallel;) {
            if (host_has_room(**it)) {
                start(std::move(*it));
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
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
            ++finished;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, easy);
            const auto found = running.find(easy);
            std::unique_ptr<Job> job = std::move(found->second);
            running.erase(found);
            if (--per_host[job->host] == 0) {
                per_host.erase(job->host);
            }
            Transfer& transfer = job->transfer;
            if (job->attempts <= options.retry && worth_retrying(result, transfer)) {
                job->retry_at = Clock::now() + retry_pause(job->attempts);
                transfer.body.clear();
                transfer.head_open = false;
                transfer.error[0] = '\0';
                retrying.push_back(std::move(job));
                continue;
            }
            FetchResult outcome = finish_transfer(easy, result, transfer);
            fetched.push(Fetched{job->index, std::move(transfer.url), std::move(outcome)});
            curl_easy_reset(easy);
            if (spare.size() < static_cast<std::size_t>(options.parallel)) {
                spare.push_back(std::move(job->easy));
            }
        }
        return finished;
    }

    bool idle() const noexcept { return waiting.empty() && retrying.empty() && running.empty(); }

    // How long curl_multi_poll may sleep: until the next retry is due, and a second at most. A
    // retry that is due but waits for its host is started when a transfer ends, not polled for.
    int poll_timeout_ms() const
    {
        auto wait = std::chrono::milliseconds{1000};
        const auto now = Clock::now();
        for (const auto& job : retrying) {
            if (job->retry_at > now) {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(job->retry_at - now));
            }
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
        waiting.clear();
        retrying.clear();
    }
};

}  // namespace

std::optional<std::string_view> url_of_line(std::string_view line) noexcept
{
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with('#') || line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) {
        return std::nullopt;
    }
    return line;
}

int run_batch(int input, const Options& options)
{
    // The signals are read from a descriptor by the transfer loop; every thread started from
    // here on inherits the mask, libcurl's resolver threads included.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const Descriptor signals{::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC)};
    const Descriptor stop_reader{::eventfd(0, EFD_CLOEXEC)};
    if (signals.fd < 0 || stop_reader.fd < 0) {
        std::fprintf(stderr, "kestrum: cannot set up batch mode: %s\n", std::strerror(errno));
        return status_failed;
    }

    // glibc serves large allocations from its heaps once its threshold for mapping them apart has
    // risen with the first large one freed (up to 32 MiB), and keeps what they leave there: a run
    // that met a few large pages held their memory to its end. Fixed thresholds map every
    // allocation of 1 MiB or more (the arena's blocks among them) apart, back to the system when
    // freed, and give back a heap's free top beyond 2 MiB, so a worker keeps little after a page.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);

    // 16 lines per transfer: enough that a page slow to parse at the head of the window rarely
    // leaves the workers idle; a line is small beside the page it was made from.
    const std::size_t window = 16 * static_cast<std::size_t>(options.parallel);
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    Progress progress;
    progress.shown = options.progress && ::isatty(STDERR_FILENO) == 1;
    if (progress.shown) {
        progress.total = count_urls(input);
    }

    const CurlShare share{curl_share_init()};
    const CurlMulti multi{curl_multi_init()};
    if (!share || !multi) {
        exit_out_of_memory();
    }
    // TLS sessions are kept for new connections to a host seen before; connections and DNS
    // answers are kept by the multi handle itself.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, options.parallel);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, options.parallel_host);
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);

    Queue<ListedUrl> urls{window};
    Queue<Fetched> fetched{window};
    Queue<Line> lines{window};
    Queue<Written> written{window + 1};

    std::string read_error;
    WriterOutcome outcome;
    std::jthread reader{[&] { guarded([&] { read_list(input, stop_reader.fd, urls, multi.get(), read_error); }); }};
    std::jthread writer{[&] {
        guarded([&] { write_lines(lines, written, multi.get(), !options.unordered, progress, outcome); });
    }};
    // Every page's parse and extraction within its share of the machine's memory, unless the
    // command line gives the budget.
    Options page_options = options;
    page_options.max_page_memory = options.max_page_memory.value_or(batch_page_memory_budget(workers));
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < workers; ++i) {
        pool.emplace_back([&] { guarded([&] { make_lines(fetched, lines, multi.get(), page_options); }); });
    }

    TransferLoop loop{.options = options,
                      .limits = {.timeout = options.timeout.value_or(default_timeout),
                                 .max_page_size = options.max_page_size.value_or(default_max_page_size)},
                      .window = window,
                      .unparsed_limit = workers,
                      .multi = multi.get(),
                      .share = share.get(),
                      .fetched = fetched};
    int stop_signal = 0;
    bool write_failed = false;
    bool list_done = false;
    guarded([&] {
        while (true) {
            while (const auto word = written.try_pop()) {
                loop.outstanding -= word->lines;
                write_failed = write_failed || word->write_failed;
            }
            if (stop_signal != 0 || write_failed) {
                break;
            }
            while (!list_done && loop.outstanding < window) {
                std::optional<ListedUrl> listed = urls.try_pop();
                if (!listed) {
                    list_done = urls.finished();
                    break;
                }
                loop.take(std::move(*listed));
            }
            loop.launch();
            int still_running = 0;
            if (curl_multi_perform(multi.get(), &still_running) == CURLM_OUT_OF_MEMORY) {
                exit_out_of_memory();
            }
            const std::size_t finished = loop.harvest();
            if (list_done && loop.idle()) {
                break;
            }
            if (finished > 0) {
                continue;  // their places go to the next transfers at once
            }
            curl_waitfd signal_wait{signals.fd, CURL_WAIT_POLLIN, 0};
            if (curl_multi_poll(multi.get(), &signal_wait, 1, loop.poll_timeout_ms(), nullptr) == CURLM_OUT_OF_MEMORY) {
                exit_out_of_memory();
            }
            signalfd_siginfo received{};
            if (::read(signals.fd, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
                stop_signal = static_cast<int>(received.ssi_signo);
            }
        }
    });

    const bool stopped = stop_signal != 0 || write_failed;
    if (stopped) {
        // Nothing more is written: the lines out so far are whole, and in input order a prefix
        // of the list.
        loop.abandon();
        urls.abandon();
        fetched.abandon();
        lines.abandon();
    } else {
        fetched.close();
    }
    [[maybe_unused]] const ssize_t woken = ::eventfd_write(stop_reader.fd, 1);
    reader.join();
    for (std::jthread& worker : pool) {
        worker.join();
    }
    lines.close();
    written.close();
    writer.join();

    if (stop_signal != 0) {
        // End as the signal ends a program, so that a calling shell sees 128 + its number and
        // stops too.
        std::signal(stop_signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        std::raise(stop_signal);
        return 128 + stop_signal;
    }
    if (outcome.write_failed) {
        std::fputs("Failed to write report\n", stderr);
        return status_write_failed;
    }
    if (!read_error.empty()) {
        std::fprintf(stderr, "kestrum: cannot read the list of URLs: %s\n", read_error.c_str());
        return status_unreadable_list;
    }
    return outcome.failures > 0 ? status_failed : 0;
}
