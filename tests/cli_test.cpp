// kestrum as a user runs it: arguments, standard output bytes, standard error, exit status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using Routes = std::vector<std::pair<std::string, std::string>>;

// A port on 127.0.0.1 that nobody listens on: the system hands out a free one, which is closed
// again before it is used, so a connection to it is refused.
int closed_port()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    return bound ? ntohs(address.sin_port) : 0;
}

std::string redirect_to(const std::string& location)
{
    return http_response(302, "", "Location: " + location + "\r\n");
}

// The paths /hop1 ... /hopN, each redirecting to the next, the last one to /landing.
Routes redirect_chain(int hops)
{
    Routes routes;
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string next = hop == hops ? "/landing" : "/hop" + std::to_string(hop + 1);
        routes.emplace_back("/hop" + std::to_string(hop), redirect_to(next));
    }
    return routes;
}

void serve_routes(LoopbackServer& server, const Routes& routes)
{
    for (const auto& [path, reply] : routes) {
        server.serve(path, reply);
    }
}

// Replaces every "ORIGIN" in the text by the server's "http://127.0.0.1:PORT".
std::string at_origin(std::string text, const LoopbackServer& server)
{
    const std::string origin = server.url("");
    for (auto at = text.find("ORIGIN"); at != std::string::npos; at = text.find("ORIGIN", at + origin.size())) {
        text.replace(at, 6, origin);
    }
    return text;
}

}  // namespace

// Guards against a usage error that still downloads, writes to stdout, shows a fixed name
// instead of the one the program was invoked by, or says nothing of what was wrong.
TEST(Cli, WrongArgumentCountPrintsUsageWithoutAnyRequest)
{
    LoopbackServer server;
    server.serve("/", http_response(200, "<title>Should not be fetched</title>"));
    const std::string url = server.url("/");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string err;
    };
    const Case cases[] = {
        {"no argument", {"kestrum"},
         "kestrum: no URL given (for a list of URLs: -i FILE)\nUsage: kestrum <url>\n"
         "Try 'kestrum --help' for more.\n"},
        {"two arguments", {"kestrum", url, url},
         "kestrum: 2 URLs given where one is read (for a list of URLs: -i FILE)\nUsage: kestrum <url>\n"
         "Try 'kestrum --help' for more.\n"},
        {"invoked by another name", {"/opt/tools/scrape", url, url},
         "/opt/tools/scrape: 2 URLs given where one is read (for a list of URLs: -i FILE)\n"
         "Usage: /opt/tools/scrape <url>\nTry '/opt/tools/scrape --help' for more.\n"},
        {"invoked by another name, no argument", {"scrape"},
         "scrape: no URL given (for a list of URLs: -i FILE)\nUsage: scrape <url>\nTry 'scrape --help' for more.\n"},
        {"empty argument vector", {},
         "kestrum: no URL given (for a list of URLs: -i FILE)\nUsage: kestrum <url>\n"
         "Try 'kestrum --help' for more.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = run_process(KESTRUM_BINARY, c.argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// Guards against an option taken for a URL (a request made, a report printed), an option that
// is silently ignored or means nothing where it is given, a second list silently replacing the
// first, and a bad value accepted.
TEST(Cli, UnknownOptionsAndBadValuesAreUsageErrors)
{
    LoopbackServer server;
    server.serve("/", http_response(200, "<title>Should not be fetched</title>"));
    const std::string url = server.url("/");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string complaint;
    };
    const Case cases[] = {
        {"unknown long option", {url, "--verbose"}, "unknown option '--verbose'"},
        {"unknown short option", {"-x", url}, "unknown option '-x'"},
        {"flags are not bundled", {"-kV", url}, "unknown option '-kV'"},
        {"a value given to a flag", {"--http-info=yes", url}, "option --http-info takes no value, not 'yes'"},
        {"a value given to --help", {"--help=x"}, "option --help takes no value, not 'x'"},
        {"unknown products mode", {"--products=all", url}, "option --products takes auto or classic, not 'all'"},
        {"negative timeout", {"--timeout=-1", url},
         "option --timeout takes seconds from 0 to 2147483, a fraction too (0.5), not '-1'"},
        {"timeout in another notation", {"--timeout", "1e3", url},
         "option --timeout takes seconds from 0 to 2147483, a fraction too (0.5), not '1e3'"},
        {"timeout without its value", {url, "--timeout"}, "option --timeout needs a value"},
        {"a size with an unknown suffix", {"--max-page-size", "1T", url},
         "option --max-page-size takes a size in bytes, with k, M or G for KiB, MiB or GiB (1M), not '1T'"},
        {"a size of nothing", {"--max-page-memory=0", url},
         "option --max-page-memory takes a size in bytes, with k, M or G for KiB, MiB or GiB (1M), not '0'"},
        {"a URL and an input file", {"-i", "-", url}, "a URL cannot be given together with --input-file"},
        {"two input files", {"-i", "a.txt", "--input-file=b.txt"},
         "option --input-file is given twice: one run reads one list"},
        {"--parallel without a list", {"--parallel", "4", url}, "option --parallel works only in batch mode, with -i FILE"},
        {"--parallel-host without a list", {"--parallel-host=2", url},
         "option --parallel-host works only in batch mode, with -i FILE"},
        {"--unordered without a list", {url, "--unordered"}, "option --unordered works only in batch mode, with -i FILE"},
        {"--no-progress without a list", {"--no-progress", url},
         "option --no-progress works only in batch mode, with -i FILE"},
        {"--allow-file without a list", {"--allow-file", url}, "option --allow-file works only in batch mode, with -i FILE"},
        {"--cacert naming no file", {"--cacert", "/nonexistent/kestrum/ca.pem", url},
         "option --cacert cannot read the file '/nonexistent/kestrum/ca.pem': No such file or directory"},
        {"--cacert naming a directory", {"--cacert=/", url}, "option --cacert cannot read the file '/': Is a directory"},
        {"--cacert naming no file, for a list", {"--cacert", "/nonexistent/kestrum/ca.pem", "-i", "/dev/null"},
         "option --cacert cannot read the file '/nonexistent/kestrum/ca.pem': No such file or directory"},
        {"--capath naming no directory", {"--capath=/nonexistent/kestrum", "-i", "/dev/null"},
         "option --capath cannot read the directory '/nonexistent/kestrum': No such file or directory"},
        {"--capath naming a file", {"--capath", "/dev/null", url},
         "option --capath cannot read the directory '/dev/null': Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"kestrum"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult run = run_process(KESTRUM_BINARY, argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kestrum: " + c.complaint + "\nUsage: kestrum <url>\nTry 'kestrum --help' for more.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// Guards against an option form that curl, wget and jq users type being refused or misread: a
// value glued to a short option, after "=" or in the next argument, fractions of a second, size
// suffixes, -V. Each run fetches a page that takes 300 ms, so a time-out shorter than that fails
// it and one longer lets it through; the size bound reads the 2 KiB page's size against 1k and 3k.
TEST(Cli, OptionsTakeTheFormsCurlAndWgetUsersType)
{
    LoopbackServer server;
    const std::string body = "<title>Slow</title>" + std::string(2048, ' ');
    server.serve("/slow", chunked_delivery(http_response(200, body), 1024, std::chrono::milliseconds{150}));
    const std::string url = server.url("/slow");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        bool report = true;  // a report on standard output when the status is 0 (not an empty list)
    };
    const Case cases[] = {
        {"--timeout VALUE, a fraction too short", {"--timeout", "0.1", url}, 1},
        {"--timeout=VALUE, a fraction long enough", {"--timeout=5.5", url}, 0},
        {"a leading dot", {"--timeout", ".1", url}, 1},
        {"--max-page-size with k, too small", {"--max-page-size", "1k", url}, 1},
        {"--max-page-size=3K", {"--max-page-size=3K", url}, 0},
        {"--max-page-size with M", {"--max-page-size", "1M", url}, 0},
        {"--max-page-memory with G", {"--max-page-memory=1G", url}, 0},
        {"-iFILE", {"-i/dev/null"}, 0, false},
        {"--input-file=FILE", {"--input-file=/dev/null"}, 0, false},
        {"-i FILE", {"-i", "/dev/null"}, 0, false},
        {"--retry works on one URL", {"--retry=1", url}, 0},
        {"-k, --cacert and --capath are taken on one URL", {"-k", "--cacert", "/dev/null", "--capath=/tmp", url}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = run_kestrum(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out.starts_with("{\"url\":\"" + url + "\",\"title\":\"Slow\""), c.status == 0 && c.report)
            << run.out;
    }
    const ProcessResult version = run_kestrum({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, run_kestrum({"--version"}).out);
}

// Guards against help or version text sent to standard error, with a failure status, or missing
// what a user looks for in it; and against "--" not ending the options.
TEST(Cli, HelpAndVersionGoToStandardOutput)
{
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const ProcessResult run = run_process(KESTRUM_BINARY, {"kestrum", flag});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("Usage: kestrum [OPTIONS] <url>\n")) << run.out;
        for (const char* part : {"jsonld_product", "--products=auto|classic", "Exit status:", "man kestrum"}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        }
    }
    const ProcessResult version = run_kestrum({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // Three lines "NAME DIGITS.DIGITS.DIGITS", for kestrum, libcurl and libxml2 in that order.
    std::string expected_names;
    std::string names;
    std::size_t start = 0;
    for (const char* name : {"kestrum", "libcurl", "libxml2"}) {
        expected_names += std::string{name} + " ";
        const std::size_t end = version.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << version.out;
        const std::string line = version.out.substr(start, end - start);
        const std::size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        names += line.substr(0, blank + 1);
        const std::string number = line.substr(blank + 1);
        EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << line;
        EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << line;
        start = end + 1;
    }
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(start, version.out.size()) << "more than three lines: " << version.out;

    const ProcessResult dashed = run_kestrum({"--", "-not-a-flag"});
    EXPECT_EQ(dashed.status, 1);
    EXPECT_NE(fetch_failure_reason(dashed.err, "-not-a-flag"), "") << dashed.err;
}

// Guards against a failed download that exits 0, prints a partial report, escapes the URL in the
// message, uses the URL as a format, or does not say why it failed; and against a URL with a
// trailing carriage return (a list saved on Windows) failing for a reason nobody can see.
TEST(Cli, FailedDownloadNamesTheUrlAsGivenAndSaysWhy)
{
    const int port = closed_port();
    ASSERT_NE(port, 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(port);
    const std::string page = "file://" KESTRUM_SOURCE_DIR "/examples/shop-listing.html";
    struct Case {
        const char* name;
        std::string url;
        std::string reason;  // a part of the reason given
    };
    const Case cases[] = {
        {"refused connection", refused + "/", "Couldn't connect to server"},
        {"quote and backslash", refused + "/say?q=\"a\\b\"", "Couldn't connect to server"},
        {"format directives", refused + "/%s%n%d", "Couldn't connect to server"},
        {"missing file", "file:///nonexistent/kestrum/page.html", "Couldn't open file"},
        {"trailing carriage return", page + "\r", "the URL holds a carriage return (\\r) at its end"},
        {"control byte inside", "http://127.0.0.1\x01/", "the URL holds the control byte \\x01 at byte 17"},
        {"another protocol", "gopher://127.0.0.1:" + std::to_string(port) + "/x",
         "kestrum fetches only http, https and file URLs, not gopher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = run_kestrum({c.url});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string reason = fetch_failure_reason(run.err, c.url);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << run.err;
    }
}

// Guards against reporting the wrong page, the address reached instead of the one given, an HTTP
// error status treated as a failure, a misplaced comma or null, an unescaped URL, a URL whose
// bytes are not UTF-8 making the line invalid JSON, and what the server said (--http-info) taken
// from the wrong response.
TEST(Cli, ReportsThePageThatWasServed)
{
    const std::string page = "<html><head><title>Hi</title></head><body><h1>Big</h1></body></html>";
    struct Case {
        const char* name;
        Routes routes;
        std::string path;
        std::string report;  // "ORIGIN" stands for the server's address
        std::vector<std::string> options = {};
    };
    Routes thirty_hops = redirect_chain(30);
    thirty_hops.emplace_back("/landing", http_response(200, "<title>Arrived</title>"));
    const Case cases[] = {
        {"page with status 200",
         {{"/page", http_response(200, page)}},
         "/page",
         R"({"url":"ORIGIN/page","title":"Hi","h1":"Big","meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"page with status 404",
         {{"/gone", http_response(404, "<title>Not here</title><h1>404</h1>")}},
         "/gone",
         R"({"url":"ORIGIN/gone","title":"Not here","h1":"404","meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"redirect chain",
         {{"/old", http_response(301, "<title>Moved</title>", "Location: /older\r\n")},
          {"/older", redirect_to("/new")},
          {"/new", http_response(200, page)}},
         "/old",
         R"({"url":"ORIGIN/old","title":"Hi","h1":"Big","meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"thirty redirects",
         thirty_hops,
         "/hop1",
         R"({"url":"ORIGIN/hop1","title":"Arrived","h1":null,"meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"empty body",
         {{"/empty", http_response(200, "")}},
         "/empty",
         R"({"url":"ORIGIN/empty","title":null,"h1":null,"meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"quote and backslash in the query",
         {{"/q?say=\"hi\\there\"", http_response(200, page)}},
         "/q?say=\"hi\\there\"",
         R"({"url":"ORIGIN/q?say=\"hi\\there\"","title":"Hi","h1":"Big","meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"bytes that are not UTF-8 in the URL",
         {{"/q?name=caf\xE9&x=\xC3(", http_response(200, page)}},
         "/q?name=caf\xE9&x=\xC3(",
         R"({"url":"ORIGIN/q?name=caf%E9&x=%C3(","title":"Hi","h1":"Big","meta":null,"og":null,"jsonld_product":null,"products":null})"
         "\n"},
        {"UTF-8 in the URL kept as it is",
         {{"/q?name=caf\xC3\xA9", http_response(200, page)}},
         "/q?name=caf\xC3\xA9",
         "{\"url\":\"ORIGIN/q?name=caf\xC3\xA9\",\"title\":\"Hi\",\"h1\":\"Big\",\"meta\":null,\"og\":null,"
         "\"jsonld_product\":null,\"products\":null}\n"},
        {"what the server said, after redirects",
         {{"/old", redirect_to("/new")}, {"/new", http_response(200, page, "Content-Type: text/html; charset=utf-8\r\n")}},
         "/old",
         R"({"url":"ORIGIN/old","title":"Hi","h1":"Big","meta":null,"og":null,"jsonld_product":null,"products":null,)"
         R"("http_status":200,"final_url":"ORIGIN/new","content_type":"text/html; charset=utf-8"})"
         "\n",
         {"--http-info"}},
        {"what the server said of an error page without a content type",
         {{"/gone", "HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\nConnection: close\r\n\r\n<h1>404</h1>"}},
         "/gone",
         R"({"url":"ORIGIN/gone","title":null,"h1":"404","meta":null,"og":null,"jsonld_product":null,"products":null,)"
         R"("http_status":404,"final_url":"ORIGIN/gone","content_type":null})"
         "\n",
         {"--http-info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        serve_routes(server, c.routes);
        std::vector<std::string> args = c.options;
        args.push_back(server.url(c.path));
        const ProcessResult run = run_kestrum(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, at_origin(c.report, server));
    }
}

// Guards against a redirect loop that never ends: the download gives up after 30 redirects. The
// chain of 31 shows a missing limit as a wrong report instead of a hang.
TEST(Cli, MoreThanThirtyRedirectsAreAFailedDownload)
{
    struct Case {
        const char* name;
        Routes routes;
    };
    Routes thirty_one_hops = redirect_chain(31);
    thirty_one_hops.emplace_back("/landing", http_response(200, "<title>Too far</title>"));
    const Case cases[] = {
        {"redirect to itself", {{"/hop1", redirect_to("/hop1")}}},
        {"thirty-one redirects", thirty_one_hops},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        serve_routes(server, c.routes);
        const std::string url = server.url("/hop1");
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(fetch_failure_reason(run.err, url).find("Maximum (30) redirects followed"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        // The first request and the thirty redirects followed.
        EXPECT_EQ(server.requests().size(), 31u);
    }
}

// Guards against a report lost on a full disk, past a file size limit (ulimit -f) or on a closed
// pipe while the exit status says success, against a failure to write that does not say why, and
// against SIGXFSZ ending the run before it can say so.
TEST(Cli, UnwritableOutputIsReported)
{
    LoopbackServer server;
    server.serve("/", http_response(200, "<title>Hi</title>"));
    struct Case {
        std::vector<std::string> args;
        std::string message;  // standard error, before the reason
    };
    const Case cases[] = {
        {{server.url("/")}, "Failed to write report\n"},
        {{"--help"}, "kestrum: cannot write the help text: "},
        {{"--version"}, "kestrum: cannot write the version: "},
    };
    const TestDirectory scratch;
    const std::string limited_file = (scratch.path / "report.json").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult full_disk = run_kestrum(c.args, "/dev/full");
        EXPECT_EQ(full_disk.status, 3);
        EXPECT_EQ(full_disk.err, c.message + "No space left on device\n");

        // A limit of one byte, not none: ThreadSanitizer writes a file of its own as it starts and
        // stands a short write there, not a refused one.
        std::string command = "exec -a kestrum '" + std::string{KESTRUM_BINARY} + "'";
        for (const std::string& arg : c.args) {
            command += " '" + arg + "'";
        }
        const ProcessResult limited = run_process(
            "/usr/bin/prlimit", {"prlimit", "--fsize=1", "--", "/bin/bash", "-c", command + " > '" + limited_file + "'"});
        EXPECT_EQ(limited.status, 3);
        EXPECT_EQ(limited.err, c.message + "File too large\n");
    }
}

// Guards against reports of parallel runs (xargs -P into one file) interleaving mid-line: a
// report of some 170 kilobytes leaves in many writes unless it is written whole.
TEST(Cli, ParallelRunsIntoOneFileKeepEveryReportWhole)
{
    // A directory of this run's own, so that suites running side by side cannot share its files.
    std::string dir = ::testing::TempDir() + "kestrum-parallel-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir += '/';
    const std::string page_path = dir + "kestrum-parallel-listing.html";
    const std::string urls_path = dir + "kestrum-parallel-urls.txt";
    const std::string out_path = dir + "kestrum-parallel-reports.jsonl";
    std::string page = "<html><body><ul>\n";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        page += "<li class=\"product\"><h2 class=\"product-title\">Product number " + n +
                " of the parallel listing</h2><span class=\"price\">$" + n + ".00</span><a href=\"/p/" + n +
                "\">more</a></li>\n";
    }
    write_file(page_path, page + "</ul></body></html>\n");
    constexpr int runs = 60;
    write_file(urls_path, repeated("file://" + page_path + "\n", runs));
    const std::string command = "xargs -P 12 -n 1 '" + std::string{KESTRUM_BINARY} + "' < '" + urls_path +
                                "' > '" + out_path + "'";
    const ProcessResult run = run_process("/bin/sh", {"sh", "-c", command});
    ASSERT_EQ(run.status, 0) << run.err;

    const ProcessResult single = run_kestrum({"file://" + page_path});
    ASSERT_EQ(single.status, 0);
    ASSERT_GT(single.out.size(), 100'000u);

    const std::string reports = file_bytes(out_path);
    std::size_t whole = 0;
    for (std::size_t start = 0; start < reports.size();) {
        const std::size_t end = reports.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the last report has no newline";
        EXPECT_EQ(reports.substr(start, end + 1 - start), single.out) << "report " << whole << " is not whole";
        ++whole;
        start = end + 1;
    }
    EXPECT_EQ(whole, static_cast<std::size_t>(runs));
}

// Guards against --products=auto touching any other member, and against --products=classic (or
// the option's absence) reporting anything but what kestrum always reported.
TEST(Cli, ProductsModeChangesOnlyTheProductsMember)
{
    const std::string page = "file://" KESTRUM_SOURCE_DIR "/tests/data/listing-woo-menus.html";
    const ProcessResult plain = run_kestrum({page});
    const ProcessResult classic = run_kestrum({"--products=classic", page});
    const ProcessResult automatic = run_kestrum({"--products=auto", page});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(automatic.status, 0);
    EXPECT_EQ(classic.status, 0);
    EXPECT_EQ(classic.out, plain.out);

    nlohmann::json plain_report = nlohmann::json::parse(plain.out);
    nlohmann::json auto_report = nlohmann::json::parse(automatic.out);
    EXPECT_TRUE(auto_report["products"].is_array());
    EXPECT_NE(auto_report["products"], plain_report["products"]);
    plain_report.erase("products");
    auto_report.erase("products");
    EXPECT_EQ(auto_report, plain_report);
}

// Guards against a host name beyond ASCII taken for a bad URL: it is looked up in its ASCII
// form (bücher.example as xn--bcher-kva.example), as browsers and curl do, whatever the locale
// kestrum runs in, in both modes and after a redirect. The loopback server stands in as the
// proxy for every name, so that none is resolved; the redirect comes from it directly, as the
// tests keep 127.0.0.1 off the proxy.
TEST(Cli, HostNamesBeyondAsciiAreFetchedInTheirAsciiForm)
{
    LoopbackServer server;
    server.serve("http://xn--bcher-kva.example/", http_response(200, "<title>Bücher</title>"));
    server.serve("/away", redirect_to("http://bücher.example/"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;  // standard input
        std::string url;   // the report's
    };
    const Case cases[] = {
        {"one URL", {"http://bücher.example/"}, "", "http://bücher.example/"},
        {"capitals", {"http://BÜCHER.example/"}, "", "http://BÜCHER.example/"},
        {"a list", {"-i", "-"}, "http://bücher.example/\n", "http://bücher.example/"},
        {"a redirect", {server.url("/away")}, "", server.url("/away")},
        {"a redirect, in a list", {"-i", "-"}, server.url("/away") + "\n", server.url("/away")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"env", "LC_ALL=C", "http_proxy=" + server.url(""), KESTRUM_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessOptions options;
        options.stdin_bytes = c.list;
        const ProcessResult run = run_process("/usr/bin/env", argv, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "{\"url\":\"" + c.url +
                               "\",\"title\":\"Bücher\",\"h1\":null,\"meta\":null,\"og\":null,\"jsonld_product\":null,"
                               "\"products\":null}\n");
    }
}
