// batch_parse_floor THREADS COUNT FILE...: the least time any batch run over a list of pages must
// spend parsing: COUNT pages, the files taken in turn, each parsed once with libxml2's HTML parser
// (as kestrum parses: errors and warnings off, recovering) and freed, on THREADS threads at once.
// The files are read into memory first; that is not timed. Prints the wall time in seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

namespace {

void ignore_message(void*, const char*, ...) {}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s THREADS COUNT FILE...\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const long count = std::atol(argv[2]);
    std::vector<std::string> bodies;
    for (int i = 3; i < argc; ++i) {
        std::ifstream file{argv[i], std::ios::binary};
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        bodies.emplace_back(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
    }
    xmlInitParser();
    std::atomic<long> next{0};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                // As in kestrum, the parser's complaints about the page are not printed.
                xmlSetGenericErrorFunc(nullptr, ignore_message);
                for (long i = next++; i < count; i = next++) {
                    const std::string& body = bodies[static_cast<std::size_t>(i) % bodies.size()];
                    htmlDocPtr document =
                        htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                       HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
                    xmlFreeDoc(document);
                }
            });
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f\n", seconds);
    xmlCleanupParser();
    return 0;
}
