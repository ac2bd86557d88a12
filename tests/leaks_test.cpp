// The kestrum binary under valgrind memcheck, fed through the loopback server: any block lost
// (definitely, indirectly or possibly: a block that only pointers into its middle still reach)
// and any invalid read or write fails the test. Nothing is suppressed. libcurl's and OpenSSL's
// "still reachable" blocks are not leaks and are ignored.
//
// This runs in the plain build only: a sanitizer build's binary carries AddressSanitizer or
// ThreadSanitizer, which cannot run under valgrind; AddressSanitizer finds the same faults there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "run_process.h"
#include "sanitizers.h"
#include "test_bytes.h"


namespace {

// Where valgrind is installed, from PATH; empty when it is not.
std::string find_valgrind()
{
    const char* path = std::getenv("PATH");
    std::istringstream directories{path == nullptr ? "" : path};
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/valgrind";
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// valgrind's own exit status when it found an error; kestrum never exits with it.
constexpr int memcheck_error_status = 99;

ProcessResult run_kestrum_under_memcheck(const std::string& valgrind, const std::string& url)
{
    return run_process(valgrind, {"valgrind", "--quiet", "--leak-check=full",
                                  "--errors-for-leak-kinds=definite,indirect,possible", "--show-leak-kinds=definite,indirect,possible",
                                  "--error-exitcode=" + std::to_string(memcheck_error_status), KESTRUM_BINARY, url});
}

}  // namespace

// Guards against memory that is lost, or read or written out of bounds, on each path through
// the program: a full report, an error page, an empty body, texts that libxml2 grows beyond what
// its arena serves itself (the tree is left to the arena, which must free them too), a transfer
// broken off mid-body (the part received must be freed) and a server that never answers.
TEST(LeakCheck, NoPathThroughTheProgramLosesOrMisusesMemory)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "built with a sanitizer, which checks memory itself; valgrind cannot run its binary";
#endif
    const std::string valgrind = find_valgrind();
    if (valgrind.empty()) {
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind)";
    }
    const std::string shop_page = file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html");
    ASSERT_FALSE(shop_page.empty());
    struct Case {
        const char* name;
        CannedReply reply;
        int status;
        bool reported;  // a report on stdout, else the fetch error on stderr
    };
    const Case cases[] = {
        {"a shop listing with every member", {{http_response(200, shop_page)}}, 0, true},
        {"an error page", {{http_response(404, "<title>Not found</title><h1>404</h1>")}}, 0, true},
        {"an empty body", {{http_response(200, "")}}, 0, true},
        {"a title longer than the arena's largest piece",
         {{http_response(200, "<title>" + std::string(600'000, 't') + "</title><h1>" + std::string(300'000, 'h') + "</h1>")}},
         0,
         true},
        {"a transfer broken off mid-body",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", shop_page}, std::chrono::milliseconds{10}},
         1,
         false},
        {"a server that closes without answering", {{}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", c.reply);
        const std::string url = server.url("/page");
        const ProcessResult run = run_kestrum_under_memcheck(valgrind, url);
        // With --quiet valgrind prints only what it found, so anything but kestrum's own words on
        // stderr is a finding.
        EXPECT_EQ(run.status, c.status);
        if (c.reported) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(fetch_failure_reason(run.err, url), "") << run.err;
        }
        if (c.reported) {
            EXPECT_TRUE(run.out.starts_with("{\"url\":\"" + url + "\"") && run.out.ends_with("}\n")) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
    }
}

// The same for batch mode, whose threads, queues and reused transfer handles must give back
// everything: one list over every path above, a timed-out transfer and a retried one included,
// and a page whose parse is stopped at its memory budget.
TEST(LeakCheck, BatchModeLosesOrMisusesNoMemory)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "built with a sanitizer, which checks memory itself; valgrind cannot run its binary";
#endif
    const std::string valgrind = find_valgrind();
    if (valgrind.empty()) {
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind)";
    }
    const std::string shop_page = file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html");
    LoopbackServer server;
    server.serve("/shop", http_response(200, shop_page));
    server.serve("/missing", http_response(404, "<title>Not found</title>"));
    server.serve("/empty", http_response(200, ""));
    server.serve("/broken", CannedReply{{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", shop_page}});
    CannedReply never;
    never.hang = true;
    server.serve("/never", never);
    server.serve("/heavy", http_response(200, "<body>" + repeated("<p>", 100'000)));
    const std::vector<std::string> paths{"/shop", "/missing", "/empty", "/broken", "/never", "/heavy", "/shop"};
    std::string list;
    for (const std::string& path : paths) {
        list += server.url(path) + "\n";
    }
    list += "file://" KESTRUM_SOURCE_DIR "/examples/shop-listing.html\n";
    ProcessOptions options;
    options.stdin_bytes = list;
    const ProcessResult run = run_process(
        valgrind,
        {"valgrind", "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect,possible",
         "--show-leak-kinds=definite,indirect,possible", "--error-exitcode=" + std::to_string(memcheck_error_status),
         KESTRUM_BINARY, "-i", "-", "--allow-file", "--timeout", "2", "--retry", "1", "--max-page-memory", "2M"},
        options);
    EXPECT_EQ(run.status, 1);  // the broken and the silent transfer, the heavy page
    EXPECT_EQ(run.err, "");
    std::size_t lines = 0;
    std::size_t errors = 0;
    for (std::size_t at = run.out.find('\n'); at != std::string::npos; at = run.out.find('\n', at + 1)) {
        ++lines;
    }
    for (std::size_t at = run.out.find("\"error\":"); at != std::string::npos; at = run.out.find("\"error\":", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(lines, paths.size() + 1) << run.out;
    EXPECT_EQ(errors, 3U) << run.out;
    EXPECT_NE(run.out.find("\"error_kind\":\"too_much_memory\""), std::string::npos) << run.out;
}
