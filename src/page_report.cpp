#include "page_report.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>

#include "decode.h"
#include "document.h"
#include "extract.h"
#include "http_charset.h"
#include "page_memory.h"
#include "report.h"

namespace {

// The page's report, or nothing when its parse and extraction passed the memory budget: then
// what was parsed is not the whole page, or what was extracted not the whole report.
std::optional<Report> report_within_budget(const std::string& url, const std::string& final_url, const PageText& text,
                                           const Options& options)
{
    const PageMemoryBudget budget{options.max_page_memory};
    try {
        const Document document =
            parse_page(text.text, text.encoding ? PageCharset::utf8 : PageCharset::undeclared);
        if (budget.exceeded()) {
            return std::nullopt;
        }
        const ReportMembers members{
            .products = options.products, .preview = options.preview, .product = options.product};
        Report report = extract_report(url, final_url, document, members);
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
    const std::optional<std::string> server_charset =
        page.content_type ? charset_of(*page.content_type) : std::nullopt;
    PageText text = decode_page(std::move(page.body), server_charset.value_or(std::string{}));
    // libxml2 takes the page's length as an int; the decoded text, which may be longer than the
    // body, is what it must take.
    constexpr std::size_t parser_limit = INT_MAX;
    if (text.text.size() > parser_limit) {
        return Failure{ErrorKind::too_large,
                       "the page is larger than the parser's limit of " + std::to_string(parser_limit) + " bytes"};
    }
    std::optional<Report> report = report_within_budget(url, page.final_url, text, options);
    if (!report) {
        return Failure{ErrorKind::too_much_memory, "the page needs more than " +
                                                       std::to_string(*options.max_page_memory) +
                                                       " bytes of memory to parse and extract (--max-page-memory)"};
    }
    // The text is no longer needed; its memory goes back before the line is rendered.
    std::string{}.swap(text.text);
    if (options.http_info) {
        report->http = HttpInfo{page.http_status, std::move(page.final_url), std::move(page.content_type)};
    }
    return render_report(*report);
}
