// warc_read FILE...: the least time a run of kestrum --warc over the files must spend reading
// them: every record read and inflated, its HTTP head read and its payload decoded, the pages
// handed over as kestrum's archive reader hands them to the parse workers, on one thread as there
// (the pages are dropped, nothing is parsed). Prints the wall time in seconds, then the pages
// and their bytes; fails when a file ends early or a record is damaged, as a benchmark archive
// should have neither.
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include "arguments.h"
#include "descriptor.h"
#include "transfer_loop.h"
#include "warc_pages.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    // Batch mode's default bound on a page; the reader's bound on a block follows from it.
    const std::size_t max_page_size = batch::batch_limits(Options{}).max_page_size;
    std::size_t pages = 0;
    std::size_t bytes = 0;
    WarcSkipCounts skips;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < argc; ++i) {
        const Descriptor file{::open(argv[i], O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        WarcLimits limits;
        limits.max_block_size = max_page_size + limits.max_head_size;
        WarcReader reader = open_warc(file.fd, limits);
        for (;;) {
            WarcNext next = next_page(reader, max_page_size, skips);
            if (const auto* page = std::get_if<WarcPage>(&next)) {
                ++pages;
                bytes += page->body.size();
                continue;
            }
            if (const auto* fault = std::get_if<WarcRecordFault>(&next)) {
                std::fprintf(stderr, "%s: a damaged record at %llu: %s\n", argv[i],
                             static_cast<unsigned long long>(fault->place.offset), fault->problem.c_str());
                return 1;
            }
            if (std::get<WarcEnd>(next) != WarcEnd::end_of_file) {
                std::fprintf(stderr, "%s: not read to its end\n", argv[i]);
                return 1;
            }
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f %zu %zu\n", seconds, pages, bytes);
    return 0;
}
