// The kestrum binary under valgrind memcheck, fed through the loopback server: any block lost
// (definitely or indirectly) and any invalid read or write fails the test. Nothing is
// suppressed. libcurl's and OpenSSL's "still reachable" blocks are not leaks and are ignored.
//
// This runs in the plain build only: the sanitizer build's binary carries AddressSanitizer,
// which cannot run under valgrind, and finds the same faults there on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUM_UNDER_ASAN 1
#endif
#endif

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
                                  "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
                                  "--error-exitcode=" + std::to_string(memcheck_error_status), KESTRUM_BINARY, url});
}

}  // namespace

// Guards against memory that is lost, or read or written out of bounds, on each path through
// the program: a full report, an error page, an empty body, a transfer broken off mid-body (the
// part received must be freed) and a server that never answers.
TEST(LeakCheck, NoPathThroughTheProgramLosesOrMisusesMemory)
{
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "built with AddressSanitizer, which does this check itself; valgrind cannot run it";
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
