// kestrum when memory runs out, wherever that happens: while setting up libcurl and libxml2,
// fetching, parsing, extracting or rendering. Every such run must end with nothing on standard
// output, "Out of memory" on standard error and status 1; every run that memory did not stop
// must give the whole report with status 0. A run may do either, but nothing else: no report of
// nulls, no cut report, no "Failed to fetch URL", no crash, no hang.
//
// Two ways of running out are tried. libfail_nth_allocation.so (tests/fail_nth_allocation.cpp),
// preloaded, makes the N-th allocation of a run fail, for every N of a small page and for a
// sample of N over a listing. An address-space limit (RLIMIT_AS, what `ulimit -v` sets) makes
// every allocation fail from some point of a run on, swept from below what the program needs to
// start up to above what a large listing needs.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bounded_process.h"
#include "loopback_server.h"
#include "report_check.h"
#include "sanitizers.h"
#include "test_bytes.h"

using namespace std::chrono_literals;


#ifndef KESTRUM_UNDER_ASAN

namespace {

// Much longer than any run takes (tens of milliseconds), so that only a hang reaches it.
constexpr auto run_time_limit = 5s;

// A directory of its own for the pages of one test, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = ::testing::TempDir() + "kestrum-oom-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a directory from " << pattern;
        }
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes the page into the directory and gives its file:// URL.
    std::string page_url(const std::string& name, const std::string& bytes) const
    {
        const std::string path = path_ + "/" + name;
        write_file(path, bytes);
        return "file://" + path;
    }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A small page with something for every member of the report, in UTF-8 beyond ASCII.
std::string small_page()
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Café Crème — Shop</title>\n"
           "<meta name=\"description\" content=\"Fresh beans, roasted daily\">\n"
           "<meta property=\"og:title\" content=\"Café Crème\">\n"
           "<meta property=\"og:type\" content=\"product\">\n"
           "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"Product\","
           "\"name\":\"Crème Blend\",\"offers\":{\"price\":\"12.50\",\"priceCurrency\":\"EUR\"}}</script>\n"
           "</head><body><h1>Crème Blend ☕</h1>\n"
           "<ul><li class=\"product\"><h2>House Roast</h2><span class=\"price\">€9.90</span>"
           "<a href=\"/p/house\">more</a></li>\n"
           "<li class=\"product\"><h2>Dark Roast</h2><span class=\"price\">€11.00</span>"
           "<a href=\"/p/dark\">more</a></li></ul>\n</body></html>\n";
}

std::string listing(int count)
{
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Catalogue</title>"
                       "<meta property=\"og:title\" content=\"Tous les produits\"></head>"
                       "<body><h1>Tous les produits</h1><ul>\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        page += "<li class=\"product\"><h2 class=\"product-title\">Moulin nº " + n + "</h2><span class=\"price\">€" +
                n + ".95</span><a href=\"/p/" + n + "\">Détails</a></li>\n";
    }
    return page + "</ul></body></html>\n";
}

// Where a page is read from: a file, or the loopback server, which takes libcurl through a
// connection and an HTTP reply as well.
enum class Source { file, http };

struct ServedPage {
    std::string url;
    std::string report;  // the whole report, built in memory by the same pipeline
};

ServedPage serve(Source source, const std::string& name, const std::string& page, const ScratchDir& dir,
                 LoopbackServer& server)
{
    std::string url;
    if (source == Source::file) {
        url = dir.page_url(name, page);
    } else {
        url = server.url("/" + name);
        server.serve("/" + name, http_response(200, page, "Content-Type: text/html; charset=utf-8\r\n"));
    }
    return {url, report_in_memory(url, page)};
}

enum class Outcome { report, out_of_memory, wrong };

// A run memory did not stop gives the whole report; one it stopped gives nothing on standard
// output, the message, and status 1.
Outcome outcome_of(const BoundedResult& run, const std::string& report)
{
    if (run.timed_out) {
        return Outcome::wrong;
    }
    if (run.status == 0 && run.out == report && run.err.empty()) {
        return Outcome::report;
    }
    if (run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
        return Outcome::out_of_memory;
    }
    return Outcome::wrong;
}

// How the runs of one sweep ended, collected from the worker threads.
class Tally {
public:
    // `order` places the run among the others in the failure messages: its N, or its limit.
    void add(std::uint64_t order, const std::string& what_ran, const BoundedResult& run, const std::string& report)
    {
        const Outcome outcome = outcome_of(run, report);
        if (outcome == Outcome::report) {
            ++reports_;
        } else if (outcome == Outcome::out_of_memory) {
            ++out_of_memory_;
        } else {
            std::string wrong = what_ran + ": " + describe(run);
            if (!run.out.empty()) {
                wrong += "; stdout against the whole report: " + first_difference(run.out, report);
            }
            const std::lock_guard lock{mutex_};
            wrong_.emplace_back(order, std::move(wrong));
        }
    }
    int reports() const { return reports_; }
    int out_of_memory() const { return out_of_memory_; }

    // One failure per wrong run, the first few in full.
    void expect_none_wrong()
    {
        std::sort(wrong_.begin(), wrong_.end());
        constexpr std::size_t shown = 12;
        for (std::size_t i = 0; i < std::min(wrong_.size(), shown); ++i) {
            ADD_FAILURE() << wrong_[i].second;
        }
        EXPECT_EQ(wrong_.size(), 0u) << "runs with neither the whole report nor \"Out of memory\" (" << reports_
                                     << " reports, " << out_of_memory_ << " out of memory)";
    }

private:
    std::atomic<int> reports_{0};
    std::atomic<int> out_of_memory_{0};
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> wrong_;
};

// The cores this process may run on (fewer than the machine has under taskset or a CPU quota
// set by affinity).
std::size_t usable_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cores));
    }
    return std::thread::hardware_concurrency();
}

// Calls job(0) ... job(count - 1), spread over as many threads as there are cores to run on.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& job)
{
    const std::size_t workers = std::clamp<std::size_t>(usable_cores(), 2, 32);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                try {
                    job(i);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "run " << i << " could not be started: " << error.what();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

BoundedResult run_kestrum_bounded(std::vector<std::string> args, std::vector<std::string> environment = {},
                                  std::optional<std::uint64_t> address_space_limit = std::nullopt)
{
    args.insert(args.begin(), "kestrum");
    return run_bounded(KESTRUM_BINARY, {std::move(args), std::move(environment), address_space_limit, run_time_limit});
}

// ---------------------------------------------------------------------------------------------
// Failing one allocation

const std::string preload = std::string{"LD_PRELOAD="} + FAIL_NTH_ALLOCATION_LIBRARY;

// `environment`: variables set for every run of a sweep on top of the ones the sweep sets.
using Environment = std::vector<std::string>;

BoundedResult run_failing_allocation(const std::string& url, std::uint64_t n, Environment environment)
{
    environment.push_back(preload);
    environment.push_back("KESTRUM_FAIL_ALLOCATION=" + std::to_string(n));
    return run_kestrum_bounded({url}, std::move(environment));
}

// How many allocations a run of kestrum on the page makes with none failing; the run must give
// the whole report, with and without the library preloaded.
std::uint64_t allocations_of_clean_run(const ServedPage& page, const ScratchDir& dir, Environment environment = {})
{
    const BoundedResult plain = run_kestrum_bounded({page.url}, environment);
    EXPECT_EQ(outcome_of(plain, page.report), Outcome::report) << describe(plain);

    const std::string count_file = dir.path("allocation-count");
    environment.push_back(preload);
    environment.push_back("KESTRUM_ALLOCATION_COUNT_FILE=" + count_file);
    const BoundedResult counted = run_kestrum_bounded({page.url}, std::move(environment));
    EXPECT_EQ(outcome_of(counted, page.report), Outcome::report) << describe(counted);
    const std::string digits = file_bytes(count_file);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        ADD_FAILURE() << "no allocation count written, or not a number: \"" << digits << "\"";
        return 0;
    }
    return std::stoull(digits);
}

// The allocations to fail, one a run, of a run that makes `total`: `spread` of them evenly over
// the run up to its last `last`, and each of those last ones.
std::vector<std::uint64_t> allocations_to_fail(std::uint64_t total, std::uint64_t spread, std::uint64_t last)
{
    const std::uint64_t before = total - std::min(last, total);
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t i = 1; i <= spread && before > 0; ++i) {
        chosen.push_back(std::max<std::uint64_t>(1, i * before / spread));
    }
    for (std::uint64_t n = before + 1; n <= total; ++n) {
        chosen.push_back(n);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

void expect_every_failure_handled(const ServedPage& page, const std::vector<std::uint64_t>& failing, Tally& tally,
                                  const Environment& environment = {})
{
    in_parallel(failing.size(), [&](std::size_t i) {
        const BoundedResult run = run_failing_allocation(page.url, failing[i], environment);
        tally.add(failing[i], "allocation " + std::to_string(failing[i]) + " failing", run, page.report);
    });
    tally.expect_none_wrong();
}

const char* name_of(Source source)
{
    return source == Source::file ? "file:// URL" : "http:// URL on the loopback server";
}

// Which allocations of a run on the small page fail, one a run: `spread` of them evenly over the
// run up to its last `last`, and each of those last ones; every run with `environment` set.
struct SmallPageSweep {
    Source source;
    std::uint64_t spread;
    std::uint64_t last;
    Environment environment;
};

void expect_small_page_sweep_clean(const SmallPageSweep& sweep, const ScratchDir& dir, LoopbackServer& server)
{
    const Environment& environment = sweep.environment;
    std::string trace = name_of(sweep.source);
    for (const std::string& variable : environment) {
        trace += ", " + variable;
    }
    SCOPED_TRACE(trace);
    const ServedPage page = serve(sweep.source, "small.html", small_page(), dir, server);
    // The page fills every member, so that a member lost to a failed allocation shows.
    ASSERT_EQ(page.report.find(":null"), std::string::npos) << page.report;
    const std::uint64_t total = allocations_of_clean_run(page, dir, environment);
    ASSERT_GT(total, 0u) << "the preloaded library counted nothing";
    Tally tally;
    expect_every_failure_handled(page, allocations_to_fail(total, sweep.spread, sweep.last), tally, environment);
    // kestrum's own parse, extraction and rendering of the page allocate more often than
    // this, and each of those failing must end the run: fewer means no failure took effect.
    EXPECT_GE(tally.out_of_memory(), 20) << "of " << total << " allocations";
    // What the libraries libcurl sets up allocate is not failed one by one; their running out
    // reaches kestrum as libcurl's set-up failing.
    Environment failed_setup = environment;
    failed_setup.push_back(preload);
    failed_setup.push_back("KESTRUM_FAIL_LIBCURL_SETUP=1");
    const BoundedResult run = run_kestrum_bounded({page.url}, failed_setup);
    EXPECT_EQ(outcome_of(run, page.report), Outcome::out_of_memory) << "libcurl's set-up failing: " << describe(run);
}

// ---------------------------------------------------------------------------------------------
// Limiting the address space

// kestrum with no argument prints its usage and nothing else: it got through the libraries'
// start-up into main.
bool starts_under(std::uint64_t limit)
{
    const BoundedResult usage = run_kestrum_bounded({}, {}, limit);
    return usage.status == 2 && usage.err.find("\nUsage: kestrum <url>\n") != std::string::npos;
}

// The least limit, to 64 KiB, at which `holds` is true, given that it is false at `low` and true
// at `high`.
template <typename Holds>
std::uint64_t least_limit(std::uint64_t low, std::uint64_t high, const Holds& holds)
{
    constexpr std::uint64_t grain = 64 << 10;
    while (high - low > grain) {
        const std::uint64_t middle = low + (high - low) / 2;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

void expect_every_limit_handled(const ServedPage& page)
{
    const auto reports = [&](std::uint64_t limit) {
        return outcome_of(run_kestrum_bounded({page.url}, {}, limit), page.report) == Outcome::report;
    };
    constexpr std::uint64_t tiny = 1 << 20;
    constexpr std::uint64_t ample = std::uint64_t{16} << 30;
    ASSERT_FALSE(starts_under(tiny));
    ASSERT_TRUE(starts_under(ample));
    ASSERT_TRUE(reports(ample));
    const std::uint64_t start_limit = least_limit(tiny, ample, starts_under);
    const std::uint64_t report_limit = least_limit(start_limit, ample, reports);
    ASSERT_GT(report_limit, start_limit);

    // 60 limits: 8 steps below the least that starts, 44 up to the least that gives the report,
    // and 8 above it.
    constexpr int below = 8;
    constexpr int steps = 60;
    const std::uint64_t step = std::max<std::uint64_t>((report_limit - start_limit) / (steps - 2 * below), 4096);
    const std::uint64_t lowest = start_limit - std::min(start_limit - tiny, below * step);
    struct Run {
        bool started = false;
        BoundedResult result;
    };
    std::vector<Run> runs(steps);
    in_parallel(runs.size(), [&](std::size_t i) {
        const std::uint64_t limit = lowest + i * step;
        runs[i].started = starts_under(limit);
        if (runs[i].started) {
            runs[i].result = run_kestrum_bounded({page.url}, {}, limit);
        }
    });

    Tally tally;
    std::uint64_t highest_not_started = 0;
    std::uint64_t lowest_started = UINT64_MAX;
    int not_started = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::uint64_t limit = lowest + i * step;
        if (!runs[i].started) {
            ++not_started;
            highest_not_started = std::max(highest_not_started, limit);
            continue;
        }
        lowest_started = std::min(lowest_started, limit);
        const std::string what_ran = "address-space limit " + std::to_string(limit >> 10) + " KiB";
        tally.add(limit, what_ran, runs[i].result, page.report);
    }
    std::cout << page.url << ": kestrum starts at " << (start_limit >> 10)
              << " KiB of address space and reports the page from " << (report_limit >> 10) << " KiB; of " << steps
              << " limits in steps of " << (step >> 10) << " KiB, " << not_started << " were too small to start, "
              << tally.out_of_memory() << " ran out of memory and " << tally.reports() << " gave the report\n";
    tally.expect_none_wrong();
    EXPECT_LT(highest_not_started, lowest_started) << "kestrum started below a limit at which it did not";
    EXPECT_GE(not_started, 1) << "the sweep never reached below what kestrum needs to start";
    EXPECT_GE(tally.out_of_memory(), 20) << "too few limits stopped the run";
    EXPECT_GE(tally.reports(), below) << "too few limits let the run finish";
}


// ---------------------------------------------------------------------------------------------
// Failing one allocation of a batch run

// How many allocations a batch run over `list` makes with none failing; the run must end well.
std::uint64_t allocations_of_batch_run(const std::string& list, const ScratchDir& dir)
{
    const std::string count_file = dir.path("batch-allocation-count");
    const BoundedResult counted = run_kestrum_bounded(
        {"-i", list, "--no-progress"}, {preload, "KESTRUM_ALLOCATION_COUNT_FILE=" + count_file});
    EXPECT_EQ(counted.status, 0) << describe(counted);
    const std::string digits = file_bytes(count_file);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        ADD_FAILURE() << "no allocation count written, or not a number: \"" << digits << "\"";
        return 0;
    }
    return std::stoull(digits);
}

// Why a batch run does not give each of `urls` one line of JSON naming it, if it does not.
std::optional<std::string> batch_lines_wrong(const BoundedResult& run, const std::vector<std::string>& urls)
{
    if (run.timed_out || (run.status != 0 && run.status != 1) || !run.err.empty()) {
        return describe(run);
    }
    std::vector<std::string> named;
    std::size_t start = 0;
    for (std::size_t end = run.out.find('\n'); end != std::string::npos; end = run.out.find('\n', start)) {
        const nlohmann::json line = nlohmann::json::parse(run.out.substr(start, end - start), nullptr, false);
        if (!line.is_object() || !line.contains("url") || !line["url"].is_string()) {
            return "a line that is not a report or an error line; " + describe(run);
        }
        named.push_back(line["url"].get<std::string>());
        start = end + 1;
    }
    std::vector<std::string> expected = urls;
    std::ranges::sort(named);
    std::ranges::sort(expected);
    if (start != run.out.size() || named != expected) {
        return "not one line for each URL; " + describe(run);
    }
    return std::nullopt;
}

}  // namespace

#endif  // KESTRUM_UNDER_ASAN

// Guards against any single failed allocation, from kestrum's start to its end, being taken for
// anything but running out of memory: a null where a text was, a report cut short, a failed
// download, a crash or a hang. Every allocation of a run on a small page fails once, in turn.
//
// Read over HTTP, the page takes libcurl through a connection and a reply as well. Those, the
// parse and the report are that run's last few hundred allocations, which all fail in turn;
// what comes before them is the start-up, the same code as in the file:// run, of which a
// sample fails again.
//
// The file:// sweep runs again under an OpenSSL configuration that includes a second file, as
// administrators write them, so that the sweep does not depend on the machine's. libcurl's
// set-up has libcrypto load it, with libcrypto's own allocator: kestrum's hooks never see those
// allocations, and libcrypto 3.0 takes a lock it failed to allocate while it loads a
// configuration that includes another file, a crash no program can answer for. Such
// allocations are the library's, not the run's, and must not fail; every allocation of the run
// still does.
TEST(OutOfMemory, EveryAllocationOfASmallPageFailingEndsTheRunCleanly)
{
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer replaces the allocator itself and must be the first library loaded; "
                    "a preloaded allocator shim cannot combine with it";
#else
    const ScratchDir dir;
    LoopbackServer server;
    write_file(dir.path("tls.cnf"), "[openssl_init]\nssl_conf = ssl_sect\n[ssl_sect]\nsystem_default = tls_defaults\n"
                                    "[tls_defaults]\nMinProtocol = TLSv1.2\n");
    write_file(dir.path("openssl.cnf"), "openssl_conf = openssl_init\n.include " + dir.path("tls.cnf") + "\n");
    const SmallPageSweep sweeps[] = {
        {Source::file, 0, UINT64_MAX, {}},
        {Source::http, 200, 400, {}},
        {Source::file, 0, UINT64_MAX, {"OPENSSL_CONF=" + dir.path("openssl.cnf")}},
    };
    for (const SmallPageSweep& sweep : sweeps) {
        expect_small_page_sweep_clean(sweep, dir, server);
    }
#endif
}

// Guards against the same on a listing, whose parse and report allocate more: 400 allocations
// spread evenly over the run fail in turn, and each of its last 50 (with the page's tree in
// arena blocks, a listing of 300 products allocates fewer times than that, and each fails).
TEST(OutOfMemory, SampledAllocationsOfAListingFailingEndTheRunCleanly)
{
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer replaces the allocator itself and must be the first library loaded; "
                    "a preloaded allocator shim cannot combine with it";
#else
    const ScratchDir dir;
    LoopbackServer server;
    for (const Source source : {Source::file, Source::http}) {
        SCOPED_TRACE(name_of(source));
        const ServedPage page = serve(source, "listing-300.html", listing(300), dir, server);
        const std::uint64_t total = allocations_of_clean_run(page, dir);
        ASSERT_GT(total, 100u) << "the preloaded library counted too few allocations";
        const std::vector<std::uint64_t> failing = allocations_to_fail(total, 400, 50);
        Tally tally;
        expect_every_failure_handled(page, failing, tally);
        EXPECT_GE(tally.out_of_memory(), 20) << "of " << failing.size() << " runs";
    }
#endif
}

// Guards against a run that memory stops partway, anywhere, giving anything but "Out of
// memory": under address-space limits from below what kestrum needs to start to above what a
// listing of 2,000 products needs, each run gives the whole report or the message.
//
// Below some limit the process fails before main, where no program can answer for it: the
// dynamic loader cannot map kestrum's libraries (its message, status 127), glibc cannot set up
// (its "Fatal glibc error", status 127), or a library's constructor fails and says so on
// standard error (GnuTLS's "Error in GnuTLS initialization"). Those limits are found from the
// runs themselves and skipped: at each limit kestrum first runs with no argument, and the limit
// counts as one it starts at only if that run prints its usage and nothing else.

TEST(OutOfMemory, AddressSpaceLimitsOverAListingEndTheRunCleanly)
{
#ifdef KESTRUM_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer maps its shadow memory over most of the address space, so it cannot run "
                    "under an address-space limit";
#endif
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow memory, so it cannot run "
                    "under an address-space limit";
#else
    const ScratchDir dir;
    LoopbackServer server;
    for (const Source source : {Source::file, Source::http}) {
        SCOPED_TRACE(name_of(source));
        expect_every_limit_handled(serve(source, "listing-2000.html", listing(2000), dir, server));
    }
#endif
}

// Guards against one allocation failing after batch mode has set itself up ending the run
// ("Out of memory", the other URLs' lines lost): libcurl's (on the transfer loop's thread or its
// resolver's), the loop's own, a reply's, a page's, the writer's. Each allocation of a run over
// three pages on the loopback server (one a gzip body that the close ends) fails in turn. One failing before the run has made as many as a run
// over an empty list makes may end it with "Out of memory" and nothing written; any later one
// leaves every URL its line, a report or an error line.
TEST(OutOfMemory, EveryAllocationOfABatchRunFailingPastItsSetUpLeavesEveryUrlItsLine)
{
#ifdef KESTRUM_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops the process when the C library cannot allocate what it asks for a thread "
                    "it starts (pthread_getattr_np), which this sweep makes happen";
#endif
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer replaces the allocator itself and must be the first library loaded; "
                    "a preloaded allocator shim cannot combine with it";
#else
    const ScratchDir dir;
    LoopbackServer server;
    std::vector<std::string> urls;
    for (const char* name : {"first.html", "second.html"}) {
        urls.push_back(serve(Source::http, name, small_page(), dir, server).url);
    }
    // A gzip body that only the close ends, which the transfer follows to its end with zlib.
    server.serve("/gzip.html", CannedReply{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                                            "Connection: close\r\n\r\n" +
                                            gzipped(small_page())}});
    urls.push_back(server.url("/gzip.html"));
    const std::string list = dir.path("list.txt");
    write_file(list, list_of(urls));
    const std::string empty_list = dir.path("empty.txt");
    write_file(empty_list, "");
    const std::uint64_t set_up = allocations_of_batch_run(empty_list, dir);
    const std::uint64_t total = allocations_of_batch_run(list, dir);
    ASSERT_GT(total, set_up) << "the preloaded library counted nothing, or the pages took no allocations";
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::string>> wrong;
    std::atomic<int> with_error_lines{0};
    in_parallel(total, [&](std::size_t i) {
        const std::uint64_t n = i + 1;
        BoundedResult run =
            run_kestrum_bounded({"-i", list, "--no-progress"}, {preload, "KESTRUM_FAIL_ALLOCATION=" + std::to_string(n)});
        if (n <= set_up && run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
            return;
        }
        if (auto why = batch_lines_wrong(run, urls)) {
            const std::lock_guard lock{mutex};
            wrong.emplace_back(n, std::move(*why));
        } else if (run.status == 1) {
            ++with_error_lines;
        }
    });
    std::ranges::sort(wrong);
    for (std::size_t i = 0; i < std::min<std::size_t>(wrong.size(), 8); ++i) {
        ADD_FAILURE() << "allocation " << wrong[i].first << " of " << total << " failing (set-up " << set_up
                      << "): " << wrong[i].second;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " runs lost lines";
    // A failure in a page's work or a body is that URL's error line: fewer means none took effect.
    EXPECT_GE(with_error_lines.load(), 5);
#endif
}
