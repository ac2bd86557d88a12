// batch_page_floor WORKERS COUNT FILE...: the least time any batch run over a list of pages must
// spend making their lines: COUNT pages, the files taken in turn, each made into its report line
// as batch mode's parse workers make it (decoded, parsed, extracted, rendered: page_report_line
// with batch mode's options and page memory budget) on WORKERS threads at once, the lines
// dropped. What a run adds to it is the getting of the pages (transfers, or reading an archive)
// and the writing of the lines. The files are read into memory first, as text/html from
// http://127.0.0.1/NAME; that is not timed. Prints the wall time in seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "arguments.h"
#include "page_memory.h"
#include "page_report.h"
#include "xml_arena.h"

namespace {

struct Page {
    std::string url;
    std::string body;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WORKERS COUNT FILE...\n", argv[0]);
        return 2;
    }
    const int workers = std::atoi(argv[1]);
    const long count = std::atol(argv[2]);
    std::vector<Page> pages;
    for (int i = 3; i < argc; ++i) {
        std::ifstream file{argv[i], std::ios::binary};
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        pages.push_back({"http://127.0.0.1/" + std::filesystem::path{argv[i]}.filename().string(),
                         std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}}});
    }
    const XmlLibrary xml_library;  // kestrum's allocator hooks, before any other use of libxml2
    // The options of a run over web archives, with the page budget and the allocator's settings
    // batch mode gives its pages.
    const char* const command_line[] = {"kestrum", "--warc", "-"};
    CommandLine command = parse_command_line(3, command_line);
    if (command.action != Action::run) {
        std::fprintf(stderr, "the options were not taken: %s\n", command.error.c_str());
        return 1;
    }
    Options& options = command.options;
    options.max_page_memory = batch_page_memory_budget(static_cast<unsigned>(workers));
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    let_pages_take_shortages();

    std::atomic<long> next{0};
    std::atomic<long> failed{0};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < workers; ++t) {
            pool.emplace_back([&] {
                for (long i = next++; i < count; i = next++) {
                    const Page& page = pages[static_cast<std::size_t>(i) % pages.size()];
                    const PageLine line = page_report_line(
                        page.url,
                        FetchedPage{.body = page.body, .http_status = 200, .final_url = page.url, .content_type = "text/html"},
                        options);
                    if (!std::holds_alternative<std::string>(line)) {
                        ++failed;
                    }
                }
            });
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed > 0) {
        std::fprintf(stderr, "%ld pages gave no line\n", failed.load());
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}
