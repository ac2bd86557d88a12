// kestrum when the system itself runs out of memory (an address-space limit, what `ulimit -v`
// sets) while pages are parsed: one-URL mode gives the report or "Out of memory" with status 1;
// batch mode gives every URL its line, a page that could not get the memory its error line
// (too_much_memory), and the run goes on. Nothing aborts or crashes, at any limit from what
// kestrum needs to start up to plenty.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_process.h"
#include "loopback_server.h"
#include "sanitizers.h"
#include "test_bytes.h"

using namespace std::chrono_literals;

#ifndef KESTRUM_UNDER_SANITIZER

namespace {

// A page whose tree is some fifty times its size (an element for every three bytes), with
// structured data whose values the extraction builds and takes apart.
std::string dom_heavy_page(int paragraphs)
{
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Heavy</title>"
                       "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"Product\","
                       "\"name\":\"Mill\",\"offers\":[";
    for (int i = 0; i < 50; ++i) {
        page += (i > 0 ? "," : "") + std::string{"{\"@type\":\"Offer\",\"price\":\""} + std::to_string(i) +
                ".50\",\"priceCurrency\":\"EUR\"}";
    }
    page += "]}</script></head><body><h1>Heavy</h1><ul>";
    page += repeated("<li class=\"product\"><h2>Mill</h2><span class=\"price\">€9.50</span></li>", 200);
    return page + "</ul>" + repeated("<p>", static_cast<std::size_t>(paragraphs)) + "</body></html>";
}

// A page of structured data only: `scripts` JSON-LD scripts, each an array of `objects` empty
// objects, whose values take many times the text they are read from.
std::string structured_data_page(int scripts, int objects)
{
    const std::string script = "<script type=\"application/ld+json\">[" +
                               repeated("{},", static_cast<std::size_t>(objects - 1)) + "{}]</script>\n";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Data</title>" +
           repeated(script, static_cast<std::size_t>(scripts)) + "</head><body><h1>Data</h1></body></html>";
}

std::string small_page()
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Small</title></head>"
           "<body><h1>Small</h1></body></html>";
}

BoundedResult run_under(const std::vector<std::string>& args, std::optional<std::uint64_t> limit)
{
    std::vector<std::string> argv{"kestrum"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_bounded(KESTRUM_BINARY, {argv, {}, limit, 20s});
}

// kestrum with no argument prints its usage: it got through the libraries' start-up into main.
bool starts_under(std::uint64_t limit)
{
    const BoundedResult usage = run_under({}, limit);
    return usage.status == 2 && usage.err.find("Usage: kestrum") != std::string::npos;
}

// The least limit, to 256 KiB, at which `holds` is true, given false at `low` and true at `high`.
template <typename Holds>
std::uint64_t least_limit(std::uint64_t low, std::uint64_t high, const Holds& holds)
{
    while (high - low > (256 << 10)) {
        const std::uint64_t middle = low + (high - low) / 2;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

// The least limit at which batch mode starts its threads: a run over an empty list ends well.
std::uint64_t batch_threads_limit(const std::string& empty_list, std::uint64_t low, std::uint64_t high)
{
    return least_limit(low, high, [&](std::uint64_t limit) {
        const BoundedResult run = run_under({"-i", empty_list, "--no-progress"}, limit);
        return run.status == 0 && run.out.empty();
    });
}

// What one run under a limit did, judged as the mode requires.
struct Verdict {
    bool complete = false;     // the whole of what the run owes: the report, or every URL's line
    bool out_of_memory = false;  // "Out of memory", status 1, nothing on standard output
    int pages_out_of_memory = 0;  // batch mode: error lines of pages the system refused memory
    std::string wrong;         // why the run is neither
};

Verdict judge_one_url(const BoundedResult& run, const std::string& report)
{
    Verdict verdict;
    if (!run.timed_out && run.status == 0 && run.out == report && run.err.empty()) {
        verdict.complete = true;
    } else if (!run.timed_out && run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
        verdict.out_of_memory = true;
    } else {
        verdict.wrong = describe(run);
    }
    return verdict;
}

// Every line valid JSON naming a URL of the list, one line for each URL; or, for a run that
// could not set itself up (its threads, libcurl's handles), nothing and "Out of memory".
Verdict judge_batch(const BoundedResult& run, const std::vector<std::string>& urls)
{
    Verdict verdict;
    if (run.timed_out || (run.status != 0 && run.status != 1)) {
        verdict.wrong = describe(run);
        return verdict;
    }
    if (run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
        verdict.out_of_memory = true;
        return verdict;
    }
    std::map<std::string, int> lines_of;
    std::istringstream lines{run.out};
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("url") || !parsed["url"].is_string()) {
            verdict.wrong = "a line that is not a report or an error line: " + line.substr(0, 200);
            return verdict;
        }
        ++lines_of[parsed["url"].get<std::string>()];
        if (parsed.value("error_kind", "") == "too_much_memory" &&
            parsed.value("error", "").starts_with("memory ran out")) {
            ++verdict.pages_out_of_memory;
        }
    }
    for (const std::string& url : urls) {
        if (lines_of[url] != 1) {
            verdict.wrong = url + " has " + std::to_string(lines_of[url]) + " lines; " + describe(run);
            return verdict;
        }
    }
    if (lines_of.size() != urls.size()) {
        verdict.wrong = "lines for URLs not on the list; " + describe(run);
        return verdict;
    }
    verdict.complete = true;
    return verdict;
}

struct Sweep {
    std::vector<std::string> args;
    // Whether the run gave all it owes without memory stopping any of it.
    std::function<bool(const BoundedResult&)> untouched;
    std::function<Verdict(const BoundedResult&)> judge;
};

struct SweepOutcome {
    std::uint64_t start_limit = 0;
    std::uint64_t untouched_limit = 0;
    std::vector<std::pair<std::uint64_t, Verdict>> runs;  // by limit, lowest first
};

// Runs kestrum under limits from what it needs to start to past what the run needs untouched,
// in 48 steps, several at a time.
SweepOutcome sweep(const Sweep& what)
{
    SweepOutcome outcome;
    constexpr std::uint64_t tiny = 1 << 20;
    constexpr std::uint64_t ample = std::uint64_t{64} << 30;
    if (starts_under(tiny) || !starts_under(ample) || !what.untouched(run_under(what.args, ample))) {
        ADD_FAILURE() << "kestrum does not start under " << ample << " bytes, or starts under " << tiny;
        return outcome;
    }
    outcome.start_limit = least_limit(tiny, ample, starts_under);
    outcome.untouched_limit = least_limit(outcome.start_limit, ample,
                                          [&](std::uint64_t limit) { return what.untouched(run_under(what.args, limit)); });
    constexpr std::uint64_t steps = 48;
    const std::uint64_t span = outcome.untouched_limit - outcome.start_limit;
    const std::uint64_t step = std::max<std::uint64_t>(span / (steps - 4), 4096);
    outcome.runs.resize(steps);
    std::vector<std::thread> threads;
    const unsigned at_once = 4;
    for (unsigned t = 0; t < at_once; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t i = t; i < steps; i += at_once) {
                const std::uint64_t limit = outcome.start_limit + i * step;
                outcome.runs[i] = {limit, what.judge(run_under(what.args, limit))};
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcome;
}

// Guards against memory running out mid-page aborting kestrum (a std::bad_alloc leaving a thread,
// a destructor or a noexcept function; a thread the system would not start), and, in batch mode,
// against it ending the run and losing the other URLs' lines: under each limit, one-URL mode gives
// the report or "Out of memory"; batch mode gives every URL of a list of DOM-heavy and small pages
// its line, and above the least limit at which it does so, it always does; and so does a web
// archive of the same pages.
}  // namespace

#endif  // KESTRUM_UNDER_SANITIZER

TEST(MemoryExhaustion, EveryLimitFromStartUpToPlentyEndsCleanlyAndBatchModeKeepsEveryLine)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory, so they cannot run "
                    "under an address-space limit";
#else
    LoopbackServer server;
    const TestDirectory scratch;
    const std::string heavy = dom_heavy_page(100'000);
    const std::string small = small_page();
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) {
        const std::string path = (i % 2 == 0 ? "/heavy-" : "/small-") + std::to_string(i);
        server.serve(path, http_response(200, i % 2 == 0 ? heavy : small, "Content-Type: text/html; charset=utf-8\r\n"));
        urls.push_back(server.url(path));
    }
    const std::string list = (scratch.path / "list.txt").string();
    write_file(list, list_of(urls));
    // The same pages as a web archive holds them, read with --warc instead of fetched.
    std::string archive;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        archive += archived_response(urls[i], i % 2 == 0 ? heavy : small, "Content-Type: text/html; charset=utf-8\r\n");
    }
    const std::string archive_file = (scratch.path / "pages.warc").string();
    write_file(archive_file, archive);

    const BoundedResult plain = run_under({urls[0]}, std::nullopt);
    ASSERT_EQ(plain.status, 0) << describe(plain);
    ASSERT_NE(plain.out.find("\"jsonld_product\":\"{"), std::string::npos) << plain.out.substr(0, 300);
    const std::string report = plain.out;

    struct Case {
        const char* name;
        Sweep sweep;
        bool batch;
    };
    const Case cases[] = {
        {"one URL",
         {{urls[0]},
          [&](const BoundedResult& run) { return judge_one_url(run, report).complete; },
          [&](const BoundedResult& run) { return judge_one_url(run, report); }},
         false},
        // With a budget too: running out of memory is not the page passing it.
        {"one URL under --max-page-memory",
         {{"--max-page-memory", "1G", urls[0]},
          [&](const BoundedResult& run) { return judge_one_url(run, report).complete; },
          [&](const BoundedResult& run) { return judge_one_url(run, report); }},
         false},
        {"batch mode",
         {{"-i", list, "--no-progress"},
          [&](const BoundedResult& run) {
              return run.status == 0 && judge_batch(run, urls).complete;
          },
          [&](const BoundedResult& run) { return judge_batch(run, urls); }},
         true},
        {"a web archive",
         {{"--warc", archive_file, "--no-progress"},
          [&](const BoundedResult& run) {
              return run.status == 0 && judge_batch(run, urls).complete;
          },
          [&](const BoundedResult& run) { return judge_batch(run, urls); }},
         true},
    };
    const std::string empty_list = (scratch.path / "empty.txt").string();
    write_file(empty_list, "");
    const std::uint64_t threads_limit = batch_threads_limit(empty_list, 1 << 20, std::uint64_t{64} << 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SweepOutcome outcome = sweep(c.sweep);
        int complete = 0;
        int out_of_memory = 0;
        int with_page_failures = 0;
        std::optional<std::uint64_t> lowest_complete;
        for (const auto& [limit, verdict] : outcome.runs) {
            EXPECT_TRUE(verdict.wrong.empty()) << (limit >> 10) << " KiB: " << verdict.wrong;
            complete += verdict.complete ? 1 : 0;
            out_of_memory += verdict.out_of_memory ? 1 : 0;
            with_page_failures += verdict.pages_out_of_memory > 0 ? 1 : 0;
            if (verdict.complete && !lowest_complete) {
                lowest_complete = limit;
            }
            if (c.batch && !verdict.complete && (lowest_complete || limit >= threads_limit)) {
                ADD_FAILURE() << (limit >> 10) << " KiB: the run lost lines above "
                              << (std::min(lowest_complete.value_or(limit), threads_limit) >> 10)
                              << " KiB, where it started its threads or gave every URL its line";
            }
        }
        std::cout << c.name << ": starts at " << (outcome.start_limit >> 10) << " KiB, untouched from "
                  << (outcome.untouched_limit >> 10) << " KiB; " << complete << " runs complete (" << with_page_failures
                  << " with pages out of memory), " << out_of_memory << " out of memory\n";
        EXPECT_GE(out_of_memory, 1) << "the sweep never reached a limit too small for the run";
        if (c.batch) {
            // Pages the system refused memory must have been their own lines in a run that went
            // on, not the end of it.
            EXPECT_GE(with_page_failures, 4) << "too few runs had pages fail alone for want of memory";
        } else {
            EXPECT_GE(complete, 4);
        }
    }
#endif
}

// Guards against memory running out in the stages around the parse ending a batch run: a body
// the system will not let grow, libcurl refused an allocation, the parser's copy of a page
// refused while other pages as large wait for memory too. Pages of structured data whose bodies
// alone pass the lower limits: from the least limit at which batch mode starts its threads,
// every URL has its line, the pages that met the shortage their error lines.
TEST(MemoryExhaustion, BatchModeGivesEveryUrlItsLineWhenBodiesAndStructuredDataMeetTheLimit)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory, so they cannot run "
                    "under an address-space limit";
#else
    LoopbackServer server;
    const TestDirectory scratch;
    const std::string data = structured_data_page(8, 250'000);  // 6 MB, some 2 million values
    const std::string small = small_page();
    std::vector<std::string> urls;
    for (int i = 0; i < 12; ++i) {
        const bool large = i % 3 != 2;
        const std::string path = (large ? "/data-" : "/small-") + std::to_string(i);
        server.serve(path, http_response(200, large ? data : small, "Content-Type: text/html; charset=utf-8\r\n"));
        urls.push_back(server.url(path));
    }
    const std::string list = (scratch.path / "list.txt").string();
    write_file(list, list_of(urls));
    const std::string empty_list = (scratch.path / "empty.txt").string();
    write_file(empty_list, "");

    const Sweep batch{{"-i", list, "--no-progress"},
                      [&](const BoundedResult& run) { return run.status == 0 && judge_batch(run, urls).complete; },
                      [&](const BoundedResult& run) { return judge_batch(run, urls); }};
    const SweepOutcome outcome = sweep(batch);
    const std::uint64_t threads_limit = batch_threads_limit(empty_list, outcome.start_limit, outcome.untouched_limit);
    int with_page_failures = 0;
    for (const auto& [limit, verdict] : outcome.runs) {
        EXPECT_TRUE(verdict.wrong.empty()) << (limit >> 10) << " KiB: " << verdict.wrong;
        EXPECT_TRUE(verdict.complete || limit < threads_limit)
            << (limit >> 10) << " KiB: not every URL has its line, though the run starts its threads from "
            << (threads_limit >> 10) << " KiB";
        with_page_failures += verdict.complete && verdict.pages_out_of_memory > 0 ? 1 : 0;
    }
    std::cout << "threads start at " << (threads_limit >> 10) << " KiB, untouched from "
              << (outcome.untouched_limit >> 10) << " KiB; " << with_page_failures
              << " runs complete with pages out of memory\n";
    EXPECT_GE(with_page_failures, 8) << "too few runs had pages fail alone for want of memory";
#endif
}

// Guards against batch mode failing to start its workers under a limit where it can: the reader's
// and the writer's first allocations make the C library reserve an arena of address space for
// each, and those must not take the room the workers' stacks need. A run over one small page,
// under every limit a mebibyte apart from where an empty run starts its threads, six times
// over (which thread allocates first is a matter of timing), gives the page its line.
TEST(MemoryExhaustion, BatchModeStartsItsThreadsAtEveryLimitAboveWhereItCan)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory, so they cannot run "
                    "under an address-space limit";
#else
    LoopbackServer server;
    const TestDirectory scratch;
    server.serve("/small", http_response(200, small_page(), "Content-Type: text/html; charset=utf-8\r\n"));
    const std::vector<std::string> urls{server.url("/small")};
    const std::string list = (scratch.path / "list.txt").string();
    write_file(list, list_of(urls));
    const std::string empty_list = (scratch.path / "empty.txt").string();
    write_file(empty_list, "");
    const std::uint64_t threads_limit = batch_threads_limit(empty_list, 1 << 20, std::uint64_t{64} << 30);
    constexpr std::uint64_t steps = 240;
    constexpr int passes = 6;
    std::vector<std::string> wrong(steps * passes);
    std::vector<std::thread> threads;
    const unsigned at_once = 4;
    for (unsigned t = 0; t < at_once; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t i = t; i < steps * passes; i += at_once) {
                const std::uint64_t limit = threads_limit + (i % steps) * (std::uint64_t{1} << 20);
                const Verdict verdict = judge_batch(run_under({"-i", list, "--no-progress"}, limit), urls);
                if (!verdict.complete) {
                    wrong[i] = std::to_string(limit >> 10) + " KiB: " +
                               (verdict.wrong.empty() ? std::string{"Out of memory, no line"} : verdict.wrong);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& why : wrong) {
        EXPECT_TRUE(why.empty()) << why << " (threads start from " << (threads_limit >> 10) << " KiB)";
    }
#endif
}
