// kestrum URL: downloads one page and prints a one-line JSON report of it.
//
// The run is a pipeline: fetch the page, parse it once, extract the report's members from that
// one tree, render the report as one line, write it in one piece. Nothing reaches standard output
// before the line is whole, so every failure leaves it empty.
//
// kestrum -i FILE is batch mode (src/batch.cpp): the same for every URL of a list, one line each.
//
// Exit status: 0 the report was written (batch mode: every report); 1 the download failed (batch
// mode: at least one), or memory ran out; 2 a usage error; 3 the report could not be written to
// standard output.
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curl.h>
#include <libxml/xmlversion.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "batch.h"
#include "curl_library.h"
#include "fetch.h"
#include "out_of_memory.h"
#include "page_report.h"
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

int failed(const std::string& url, const Failure& failure)
{
    std::fprintf(stderr, "Failed to fetch URL: %s\n%s\n", url.c_str(), failure.reason.c_str());
    return status_fetch_failed;
}

int report_on(const std::string& url, const Options& options)
{
    const FetchLimits limits{.timeout = options.timeout.value_or(std::chrono::milliseconds{0}),
                             .max_page_size = options.max_page_size.value_or(largest_page),
                             .retries = options.retry,
                             .public_only = options.public_only,
                             .allow_file = true};
    const TlsTrust trust{.cacert = options.cacert, .capath = options.capath, .insecure = options.insecure};
    FetchResult fetched = fetch_url(url, limits, trust);
    if (const auto* failure = std::get_if<Failure>(&fetched)) {
        return failed(url, *failure);
    }
    const PageLine line = page_report_line(url, std::move(std::get<FetchedPage>(fetched)), options);
    if (const auto* failure = std::get_if<Failure>(&line)) {
        return failed(url, *failure);
    }
    if (!print(std::get<std::string>(line))) {
        std::fprintf(stderr, "Failed to write report\n%s\n", std::strerror(errno));
        return status_write_failed;
    }
    return 0;
}

// --help and --version: the text on standard output, or why it could not be written.
int print_text(const CommandLine& command, std::string_view what, std::string_view text)
{
    if (print(text)) {
        return 0;
    }
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write the %.*s: %s\n", command.program.c_str(), static_cast<int>(what.size()),
                 what.data(), std::strerror(error));
    return status_write_failed;
}

// A standard descriptor that the caller left closed would be handed out again to the first file
// or socket opened, and the report written there. Standard output is given /dev/null opened for
// reading instead, so that writing to it fails as it should; the other two, /dev/null.
void occupy_closed_standard_descriptors() noexcept
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

// Batch mode on the list named by the options: "-" is standard input.
int run_list(const CommandLine& command)
{
    const std::string& name = *command.options.input_file;
    int input = STDIN_FILENO;
    if (name != "-") {
        input = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::fprintf(stderr, "%s: cannot read the input file '%s': %s\n", command.program.c_str(), name.c_str(),
                         std::strerror(errno));
            return status_usage;
        }
    }
    struct stat status {};
    if (::fstat(input, &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "%s: cannot read the input file '%s': %s\n", command.program.c_str(), name.c_str(),
                     std::strerror(EISDIR));
        if (input != STDIN_FILENO) {
            ::close(input);
        }
        return status_usage;
    }
    const int result = run_batch(input, command.options);
    if (input != STDIN_FILENO) {
        ::close(input);
    }
    return result;
}

int run(int argc, char** argv)
{
    occupy_closed_standard_descriptors();
    // A write past a file size limit (ulimit -f) fails with EFBIG rather than ending the process,
    // so the run can say it failed: status 3, and in batch mode a temporary file of held lines
    // that takes no more.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine command = parse_command_line(argc, argv);
    switch (command.action) {
    case Action::usage_error:
        std::fputs(usage_error_text(command).c_str(), stderr);
        return status_usage;
    case Action::help:
        return print_text(command, "help text", help_text(command.program));
    case Action::version:
        return print_text(command, "version", version_text());
    case Action::run:
        break;
    }
    const XmlLibrary xml_library;  // before any other use of libxml2
    const CurlLibrary curl_library;
    if (!command.options.warc_files.empty()) {
        return run_archives(command.options);
    }
    return command.options.input_file ? run_list(command) : report_on(*command.options.url, command.options);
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
