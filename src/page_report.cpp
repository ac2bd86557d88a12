#include "page_report.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "decode.h"
#include "document.h"
#include "extract.h"
#include "http_charset.h"
#include "page_memory.h"
#include "parse_limits.h"
#include "report.h"

namespace {

// Why a page's parse and extraction gave no report: they needed more than the budget, or memory
// ran out under them (batch mode).
enum class NoReport { over_budget, out_of_memory };

// In batch mode, over a list or over web archives, memory running out is the page's failure, and
// the run goes on with the next page; in one-URL mode it ends the process, with "Out of memory"
// (out_of_memory.h).
Shortage shortage_of(const Options& options)
{
    return options.input_file || !options.warc_files.empty() ? Shortage::fails_page : Shortage::ends_process;
}

// The page's report, or why there is none: then what was parsed is not the whole page, or what
// was extracted not the whole report.
std::variant<Report, NoReport> report_within_budget(const std::string& url, const std::string& final_url,
                                                    const PageText& text, const Options& options)
{
    const PageMemoryBudget budget{options.max_page_memory, shortage_of(options)};
    const auto no_report = [&] { return budget.ran_out() ? NoReport::out_of_memory : NoReport::over_budget; };
    if (budget.exceeded()) {
        return no_report();
    }
    try {
        const Document document =
            parse_page(text.text, text.encoding ? PageCharset::utf8 : PageCharset::undeclared);
        if (budget.exceeded()) {
            return no_report();
        }
        const ReportMembers members{
            .products = options.products, .preview = options.preview, .product = options.product};
        Report report = extract_report(url, final_url, document, members);
        if (!budget.exceeded()) {
            return report;
        }
    } catch (const PageMemoryExceeded&) {
    }
    return no_report();
}

Failure out_of_memory_failure()
{
    return Failure{ErrorKind::too_much_memory, "memory ran out while the page was decoded, parsed and extracted"};
}

PageLine report_line(const std::string& url, FetchedPage page, const Options& options)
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
    if (std::optional<std::string> refusal = parse_refusal(text.text)) {
        return Failure{ErrorKind::too_complex, std::move(*refusal)};
    }
    std::variant<Report, NoReport> made = report_within_budget(url, page.final_url, text, options);
    if (const auto* no_report = std::get_if<NoReport>(&made)) {
        // The page's text goes first: the reason is built in the memory it held.
        std::string{}.swap(text.text);
        if (*no_report == NoReport::out_of_memory) {
            return out_of_memory_failure();
        }
        return Failure{ErrorKind::too_much_memory, "the page needs more than " +
                                                       std::to_string(*options.max_page_memory) +
                                                       " bytes of memory to parse and extract (--max-page-memory)"};
    }
    Report& report = std::get<Report>(made);
    // The text is no longer needed; its memory goes back before the line is rendered.
    std::string{}.swap(text.text);
    if (options.http_info) {
        report.http = HttpInfo{page.http_status, std::move(page.final_url), std::move(page.content_type),
                               std::move(page.archived)};
    }
    return render_report(report);
}

}  // namespace

PageLine page_report_line(const std::string& url, FetchedPage page, const Options& options)
{
    if (shortage_of(options) == Shortage::ends_process) {
        return report_line(url, std::move(page), options);
    }
    // Memory can also run out around the budget's count: decoding the page, rendering its line.
    // What the page held is given back as the exception leaves report_line.
    try {
        return report_line(url, std::move(page), options);
    } catch (const std::bad_alloc&) {
        return out_of_memory_failure();
    }
}
