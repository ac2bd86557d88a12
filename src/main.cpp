// kestrum URL: downloads one page and prints a one-line JSON report of it.
//
// The run is a pipeline: fetch the page, parse it once, extract the report's members from that
// one tree, render the report as one line, write it in one piece. Nothing reaches standard output
// before the line is whole, so every failure leaves it empty.
//
// Exit status: 0 the report was written; 1 the download failed, or memory ran out; 2 a usage
// error; 3 the report could not be written to standard output.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <libxml/xmlversion.h>
#include <unistd.h>

#include "arguments.h"
#include "document.h"
#include "extract.h"
#include "fetch.h"
#include "out_of_memory.h"
#include "report.h"
#include "xml_arena.h"

namespace {

constexpr int status_fetch_failed = 1;
constexpr int status_usage = 2;
constexpr int status_write_failed = 3;

bool print(std::string_view text)
{
    return write_report(STDOUT_FILENO, text);
}

// "21400" as libxml2 spells its version at run time, as "2.14.0".
std::string dotted_xml_version()
{
    const int number = std::stoi(xmlParserVersion);
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

std::string version_text()
{
    return std::string{"kestrum "} + KESTRUM_VERSION + "\nlibcurl " + curl_version_info(CURLVERSION_NOW)->version +
           "\nlibxml2 " + dotted_xml_version() + "\n";
}

// A byte order mark says what the page is, whatever the server claims.
bool starts_with_byte_order_mark(std::string_view body) noexcept
{
    return body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
}

int report_on(const std::string& url, const Options& options)
{
    const FetchLimits limits{.timeout_seconds = options.timeout_seconds.value_or(0),
                             .max_page_size = options.max_page_size.value_or(static_cast<std::size_t>(-1))};
    FetchResult fetched = fetch_url(url, limits);
    if (const auto* failure = std::get_if<FetchFailure>(&fetched)) {
        std::fprintf(stderr, "Failed to fetch URL: %s\n%s\n", url.c_str(), failure->reason.c_str());
        return status_fetch_failed;
    }
    auto& page = std::get<FetchedPage>(fetched);
    const std::optional<std::string> charset =
        page.content_type && !starts_with_byte_order_mark(page.body) ? charset_of(*page.content_type) : std::nullopt;
    Report report =
        extract_report(url, parse_page(page.body, charset ? charset->c_str() : nullptr), options.products);
    if (options.http_info) {
        report.http = HttpInfo{page.http_status, std::move(page.final_url), std::move(page.content_type)};
    }
    if (!print(render_report(report))) {
        std::fputs("Failed to write report\n", stderr);
        return status_write_failed;
    }
    return 0;
}

int run(int argc, char** argv)
{
    const CommandLine command = parse_command_line(argc, argv);
    switch (command.action) {
    case Action::usage_error:
        if (!command.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", command.program.c_str(), command.error.c_str());
        }
        std::fprintf(stderr, "Usage: %s <url>\n", command.program.c_str());
        return status_usage;
    case Action::help:
        return print(help_text(command.program)) ? 0 : status_write_failed;
    case Action::version:
        return print(version_text()) ? 0 : status_write_failed;
    case Action::run:
        break;
    }
    const XmlLibrary xml_library;  // before any other use of libxml2
    const CurlLibrary curl_library;
    return report_on(*command.options.url, command.options);
}

}  // namespace

int main(int argc, char** argv)
{
    // From the first allocation on, the arguments' copies included, running out of memory is
    // "Out of memory" and status 1.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
}
