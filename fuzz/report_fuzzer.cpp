// Feeds arbitrary bytes to kestrum as a downloaded page: all six extractors run and the whole
// report is rendered into memory, then held to the report's shape. Any crash, sanitizer finding
// or malformed report line aborts the run with the input saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "report.h"
#include "report_check.h"

namespace {

constexpr std::string_view fuzz_url = "https://shop.example/c?q=\"fuzz\"&p=1";

struct CFree {
    void operator()(char* buffer) const noexcept { std::free(buffer); }
};

// The report for `page` as it would appear on standard output.
std::string render_report(std::string_view page)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        std::abort();
    }
    print_report(stream, fuzz_url, page);
    // open_memstream's buffer is the stream's: valid, and ours to free, only after fclose.
    std::fclose(stream);
    const std::unique_ptr<char, CFree> owned{buffer};
    return std::string{buffer, size};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view page{reinterpret_cast<const char*>(data), size};
    const std::string report = render_report(page);
    const std::string problem = report_problem(report, fuzz_url);
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed report: %s\n%s", problem.c_str(), report.c_str());
        std::abort();
    }
    return 0;
}
