// Batch mode, in four stages joined by queues:
//
//   reader thread    the list, read a piece at a time, one URL a line        -> urls
//   transfer loop    (the calling thread) one libcurl multi handle runs
//                    every transfer; each finished download                  -> fetched
//   workers          one per core but the loop's: parse, extract and render the page, or
//                    render the error line                                   -> lines
//   writer thread    puts the lines in input order (unless --unordered) and
//                    writes each whole, in one write(2) whenever standard
//                    output has room; tells the loop how many it took and
//                    how many it wrote                                       -> written
//
// Three bounds keep the memory of a run independent of the length of its list:
//
// - The window of work: a URL counts against it from the moment the loop takes it from the list
//   until the writer takes its line, and the loop takes no URL while it is full (16 per
//   --parallel transfer). So at most `window` URLs are queued, downloading, waiting for a worker
//   or being parsed, and no queue holds more.
// - The lines ahead: in list order a line made before its turn waits with the writer
//   (src/held_lines.h), in memory up to a bound in bytes and past it in a temporary file. A slow
//   page at the head of the list therefore holds back the output behind it, not the transfers
//   and parses: they go on as with --unordered. The loop takes no URL while `ahead_limit` lines
//   are taken and not written, which bounds the writer's index of them (16 bytes a line) and
//   the file; a writer that cannot use the file says so, and the limit falls to twice the
//   window, the lines past the memory bound then held in memory.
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
// every thread and seen through a signalfd, so no work is done in a signal handler. The loop
// polls it beside libcurl's sockets, and the writer beside standard output: the writer learns of
// a stop the moment it comes, before any room that a reader makes afterwards. An eventfd then
// stops the reader, whose wait for the list watches it too. The held lines are dropped at a stop:
// what was written is a prefix of the list, as without them.
//
// After a stop the loop waits for the writer to give up on its line (within
// LineOutput::finish_within), and a little longer at most: a write(2) that blocks where no room
// can be watched for (a regular file on a file system that has stalled) is ended with the
// process, and the run ends by the signal within two seconds whatever standard output does.
//
// Each stage has a file pair of its own: src/list_reader.*, src/transfer_loop.* (with its per-host
// scheduler, src/host_queues.*), src/parse_workers.*, src/line_writer.* (over src/batch_output.*
// and src/held_lines.*) and src/stop_signals.*. This file sets them up, joins them with their
// queues and ends the run.
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <new>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "batch_output.h"
#include "deleter.h"
#include "descriptor.h"
#include "line_writer.h"
#include "list.h"
#include "list_reader.h"
#include "out_of_memory.h"
#include "page_memory.h"
#include "parse_workers.h"
#include "queue.h"
#include "stop_signals.h"
#include "transfer_loop.h"
#include "transfer_url.h"
#include "warc_feed.h"

namespace batch {

namespace {

constexpr int status_failed = 1;
constexpr int status_unreadable_list = 2;
constexpr int status_write_failed = 3;

// How long the run waits after a stop for the writer, beyond the time the writer gives a
// part-written line: room for the writer to notice and return, well within two seconds.
constexpr std::chrono::milliseconds writer_grace{250};

// The lines held in memory while they wait for their turn, in bytes: hundreds of report lines of
// large pages, thousands of small ones, little beside the pages the workers hold; the rest go to
// the temporary file, whose writes and reads cost little beside a parse (on the slow list of
// scripts/bench-batch, 1, 2 and 4 MiB differ by less than the noise in time and peak RSS).
constexpr std::size_t held_memory = std::size_t{2} << 20;

// The most lines taken from the list and not written, in list order: 16 bytes each in the
// writer's index (2 MiB at most), and as many lines in the temporary file. At a few thousand
// pages a second that is half a minute or more of a head that does not move (the default
// time-out), past which the run waits for it as the output must.
constexpr std::size_t ahead_limit = std::size_t{1} << 17;

// Set (to anything) in the environment, the run ends with a line on standard error of what its
// held lines did; KESTRUM_HELD_MEMORY gives their memory bound in bytes. For tests and
// benchmarks, which watch the lines go through the file without a run of thousands of pages.
constexpr const char* stats_variable = "KESTRUM_BATCH_STATS";
constexpr const char* held_memory_variable = "KESTRUM_HELD_MEMORY";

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

// KESTRUM_HELD_MEMORY when it is a number, else the default.
std::size_t held_memory_bound()
{
    const char* given = std::getenv(held_memory_variable);
    if (given == nullptr || *given == '\0') {
        return held_memory;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long bound = std::strtoull(given, &end, 10);
    return *end == '\0' && errno == 0 ? static_cast<std::size_t>(bound) : held_memory;
}

// The host and port the URL names, "" when libcurl cannot read it (its transfer fails at once).
std::string host_of(const std::string& url)
{
    const CurlUrl parsed = parsed_transfer_url(url);
    if (!parsed) {
        return "";
    }
    return url_part(parsed.get(), CURLUPART_HOST).value_or("") + ":" +
           url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

// The stages on threads of their own, and the queues between them and the loop. Each queue
// holds at most the window (`written`, one word more, so that the writer never waits on it).
struct Stages {
    Queue<ListedUrl> urls;
    Queue<Fetched> fetched;
    Queue<Line> lines;
    Queue<Written> written;
    Descriptor stop{::eventfd(0, EFD_CLOEXEC)};  // readable once the run stops, for the reader
    Progress progress;
    std::string read_error;
    WriterOutcome outcome;
    std::jthread reader;
    std::jthread writer;
    std::binary_semaphore writer_ended{0};  // released as the writer returns
    std::vector<std::jthread> workers;
    // Counted down once every thread is started. Until then none of them does anything: a thread's
    // first allocation makes the C library reserve an arena of 64 MiB of address space for it,
    // and under an address-space limit the reader's and the writer's could leave no room for the
    // workers' stacks. An arena that cannot be had is shared instead; a stack cannot.
    std::latch all_started{1};

    explicit Stages(std::size_t window) : urls{window}, fetched{window}, lines{window}, written{window + 1} {}

    // The writer watches `settings.stop` (readable once a stop signal is pending). A thread the
    // system will not start (no memory for its stack) is memory running out before any line is
    // written; the run goes on with fewer workers, if one started.
    // `read` is the reader's work: the list's, or the archives'.
    template <typename Read>
    void start(Read read, const Options& options, CURLM* multi, unsigned worker_count, WriterSettings settings)
    {
        try {
            workers.reserve(worker_count);
            reader = std::jthread{[this, read] {
                all_started.wait();
                guarded(read);
            }};
            writer = std::jthread{[this, multi, settings] {
                all_started.wait();
                guarded([&] { write_lines(lines, written, multi, settings, progress, outcome); });
                writer_ended.release();
            }};
            for (unsigned i = 0; i < worker_count; ++i) {
                workers.emplace_back([this, &options, multi] {
                    all_started.wait();
                    guarded([&] { make_lines(fetched, lines, multi, options); });
                });
            }
        } catch (const std::system_error&) {
            if (!reader.joinable() || !writer.joinable() || workers.empty()) {
                exit_out_of_memory();
            }
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
        all_started.count_down();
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
// any other is the loop's to fetch, from the host it names.
void take_from_list(TransferLoop& loop, ListedUrl listed)
{
    if (listed.failure) {
        ++loop.outstanding;
        loop.fetched.push(Fetched{listed.index, std::move(listed.url), std::move(*listed.failure)});
        return;
    }
    std::string host = host_of(listed.url);
    loop.take(std::move(listed), std::move(host));
}

struct Ending {
    int signal = 0;  // the stop signal that came
    bool write_failed = false;
};

// Takes URLs from the list within the window and the lines ahead, and runs their transfers,
// until every URL's line is written, a stop signal comes, or standard output cannot be written.
Ending run_loop(TransferLoop& loop, Stages& stages, const StopSignals& signals)
{
    Ending ending;
    bool list_done = false;
    std::size_t unwritten = 0;  // URLs taken from the list whose line is not written
    std::size_t ahead = ahead_limit;
    guarded([&] {
        while (true) {
            while (const auto word = stages.written.try_pop()) {
                loop.outstanding -= word->taken;
                unwritten -= word->lines;
                ending.write_failed = ending.write_failed || word->write_failed;
                if (word->spill_failed) {
                    ahead = std::min(ahead, 2 * loop.window);
                }
            }
            if (ending.signal != 0 || ending.write_failed) {
                return;
            }
            while (!list_done && loop.outstanding < loop.window && unwritten < ahead) {
                std::optional<ListedUrl> listed = stages.urls.try_pop();
                if (!listed) {
                    list_done = stages.urls.finished();
                    break;
                }
                ++unwritten;
                take_from_list(loop, std::move(*listed));
            }
            loop.launch();
            const std::size_t finished = loop.run_transfers();
            if (list_done && loop.idle() && unwritten == 0) {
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
// `loop` is null when there is none (the pages come from web archives).
int end_run(const Ending& ending, TransferLoop* loop, Stages& stages, const StopSignals& signals)
{
    if (ending.signal != 0) {
        if (loop != nullptr) {
            loop->abandon();
        }
        stages.stop_now();
        // The writer gives up within LineOutput::finish_within, unless a write(2) or the meter's
        // write to standard error blocks where no stop can reach it: the process then ends with
        // it. The reader and the workers are not waited for: nothing they do reaches the output
        // now, and a page being parsed could hold the end past its bound.
        if (stages.writer_ended.try_acquire_for(LineOutput::finish_within + writer_grace)) {
            stages.writer.join();
        }
        signals.end_by(ending.signal);
    }
    if (ending.write_failed) {
        if (loop != nullptr) {
            loop->abandon();
        }
        stages.stop_now();
    }
    stages.join();
    const HeldStats& held = stages.outcome.held;
    if (std::getenv(stats_variable) != nullptr) {
        std::fprintf(stderr, "kestrum batch: most_held=%zu spilled=%zu spill_error=%s\n", held.most_held, held.spilled,
                     held.spill_error == 0 ? "none" : std::strerror(held.spill_error));
    }
    if (held.spill_error != 0) {
        std::fprintf(stderr,
                     "kestrum: warning: cannot set lines aside in a temporary file (%s): lines made before their "
                     "turn were held in memory, and the run waited for slow pages\n",
                     std::strerror(held.spill_error));
    }
    if (stages.outcome.read_back_failed) {
        std::fprintf(stderr, "Failed to write report\ncannot read back a line from the temporary file: %s\n",
                     std::strerror(stages.outcome.error));
        return status_write_failed;
    }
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

// Waits, reading the stop signals, until every page the archives gave has its line written, a
// stop signal comes, or standard output cannot be written.
Ending run_archive_loop(Stages& stages, const WarcFeedOutcome& fed, CURLM* multi, const StopSignals& signals)
{
    Ending ending;
    std::size_t written = 0;
    guarded([&] {
        while (true) {
            while (const auto word = stages.written.try_pop()) {
                written += word->lines;
                ending.write_failed = ending.write_failed || word->write_failed;
            }
            if (ending.signal != 0 || ending.write_failed) {
                return;
            }
            if (fed.done && written == fed.items) {
                return;
            }
            curl_waitfd signal_wait{signals.fd.fd, CURL_WAIT_POLLIN, 0};
            curl_multi_poll(multi, &signal_wait, 1, 1000, nullptr);
            ending.signal = signals.received();
        }
    });
    return ending;
}

// What every page of a batch run is given, however the pages come: its parse and extraction
// within its share of the machine's memory unless the command line gives the budget, and a
// process set up for many pages.
Options set_up_pages(const Options& options, unsigned workers)
{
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
    return page_options;
}

// Whether the stop signals and the stages' own descriptors could be had (says why when not);
// then the progress meter is set up for the screen it has.
bool ready(Stages& stages, const StopSignals& signals, const Options& options)
{
    if (signals.fd.fd < 0 || stages.stop.fd < 0) {
        std::fprintf(stderr, "kestrum: cannot set up batch mode: %s\n", std::strerror(errno));
        return false;
    }
    stages.progress.shown = options.progress && Progress::has_a_screen();
    stages.progress.lines_may_reach_the_screen = Progress::output_is_a_stream();
    return true;
}

}  // namespace

}  // namespace batch

int run_batch(int input, const Options& options)
{
    using namespace batch;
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
    const Options page_options = set_up_pages(options, workers);
    Stages stages{window};
    if (!ready(stages, signals, options)) {
        return status_failed;
    }
    if (stages.progress.shown) {
        stages.progress.total = count_urls(input, signals.fd.fd);
    }
    stages.start([&stages, input, multi = curl.multi.get()] { read_list(input, stages.stop.fd, stages.urls, multi, stages.read_error); },
                 page_options, curl.multi.get(), workers,
                 WriterSettings{.ordered = !options.unordered, .held_memory = held_memory_bound(), .stop = signals.fd.fd});

    TransferLoop loop{.options = options,
                      .limits = batch_limits(options),
                      .trust = {.cacert = options.cacert, .capath = options.capath, .insecure = options.insecure},
                      .window = window,
                      .unparsed_limit = workers,
                      .multi = curl.multi.get(),
                      .share = curl.share.get(),
                      .fetched = stages.fetched};
    const Ending ending = run_loop(loop, stages, signals);
    return end_run(ending, &loop, stages, signals);
}

int run_archives(const Options& options)
{
    using namespace batch;
    const StopSignals signals;  // before any thread starts, so that every thread has them blocked
    const BatchCurl curl = make_curl_handles();  // its multi handle only waits: the stages wake it
    const unsigned workers = parse_workers(std::thread::hardware_concurrency());
    // The pages read ahead wait for a worker as a list's downloads do: at most as many as there
    // are workers, beside one being parsed by each, so that the bodies held stay bounded by the
    // workers' number whatever the archive holds. Reading runs ahead of the parse by that much.
    const std::size_t window = std::max<std::size_t>(workers, 2);
    const Options page_options = set_up_pages(options, workers);
    Stages stages{window};
    if (!ready(stages, signals, options)) {
        return status_failed;
    }
    WarcFeedOutcome fed;
    const std::size_t max_page_size = batch_limits(options).max_page_size;
    CURLM* multi = curl.multi.get();
    stages.start([&stages, &fed, &options, max_page_size, multi] {
        read_archives(options.warc_files, max_page_size, stages.fetched, multi, fed);
    },
                 page_options, multi, workers,
                 WriterSettings{.ordered = !options.unordered, .held_memory = held_memory_bound(), .stop = signals.fd.fd});
    const Ending ending = run_archive_loop(stages, fed, multi, signals);
    const int status = end_run(ending, nullptr, stages, signals);
    if (const std::string summary = skip_summary(fed); !summary.empty()) {
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    if (status == status_write_failed) {
        return status;
    }
    for (const std::string& error : fed.errors) {
        std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    }
    return fed.errors.empty() ? status : status_unreadable_list;
}
