#include "page_report.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>

#include "document.h"
#include "extract.h"
#include "page_memory.h"
#include "report.h"

namespace {

// A byte order mark says what the page is, whatever the server claims.
bool starts_with_byte_order_mark(std::string_view body) noexcept
{
    return body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
}

// The page's report, or nothing when its parse and extraction passed the memory budget: then
// what was parsed is not the whole page, or what was extracted not the whole report.
std::optional<Report> report_within_budget(const std::string& url, std::string_view body, const char* charset,
                                           const Options& options)
{
    const PageMemoryBudget budget{options.max_page_memory};
    try {
        const Document document = parse_page(body, charset);
        if (budget.exceeded()) {
            return std::nullopt;
        }
        Report report = extract_report(url, document, options.products);
        if (!budget.exceeded()) {
            return report;
        }
    } catch (const PageMemoryExceeded&) {
    }
    return std::nullopt;
}

}  // namespace

PageLine page_report_line(const std::string& url, FetchedPage page, const Options& options)
{
    // libxml2 takes the page's length as an int.
    constexpr std::size_t parser_limit = INT_MAX;
    if (page.body.size() > parser_limit) {
        return Failure{ErrorKind::too_large,
                       "the page is larger than the parser's limit of " + std::to_string(parser_limit) + " bytes"};
    }
    const std::optional<std::string> charset =
        page.content_type && !starts_with_byte_order_mark(page.body) ? charset_of(*page.content_type) : std::nullopt;
    std::optional<Report> report =
        report_within_budget(url, page.body, charset ? charset->c_str() : nullptr, options);
    if (!report) {
        return Failure{ErrorKind::too_much_memory, "the page needs more than " +
                                                       std::to_string(*options.max_page_memory) +
                                                       " bytes of memory to parse and extract (--max-page-memory)"};
    }
    // The body is no longer needed; its memory goes back before the line is rendered.
    std::string{}.swap(page.body);
    if (options.http_info) {
        report->http = HttpInfo{page.http_status, std::move(page.final_url), std::move(page.content_type)};
    }
    return render_report(*report);
}
