// Feeds arbitrary bytes to kestrum as a downloaded page, with a charset header its first byte
// picks (served_page.h): the page is decoded and parsed, every extractor runs
// over its tree, the preview and the product included (so the lenient JSON-LD reader, the
// microdata reader, URL resolution and the price reader see every input), and the whole report is
// rendered into memory, then held to the report's shape: every URL member of the preview and the
// product an absolute web URL, every price a plain number. Any crash, sanitizer finding or
// malformed report line aborts the run with the input saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "extract.h"
#include "report_check.h"
#include "served_page.h"
#include "xml_arena.h"

namespace {

// Quotes and a backslash, so that the URL member is escaped on every run.
constexpr std::string_view fuzz_url = "https://shop.example/c?q=\"fuzz\"&p=\\1";

}  // namespace

// libxml2 set up as kestrum sets it up, its arena included, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const XmlLibrary xml_library;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ServedPage page = served_page(data, size);
    const std::string report =
        report_in_memory(fuzz_url, page.body, ReportMembers{.products = ProductsMode::classic, .preview = true, .product = true},
                         page.content_type);
    const std::string problem = report_problem(report, fuzz_url);
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed report: %s\n%s", problem.c_str(), report.c_str());
        std::abort();
    }
    return 0;
}
