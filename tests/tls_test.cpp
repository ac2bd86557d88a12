// kestrum over https, against an nginx of the test's own on 127.0.0.1 with certificates made for
// the run: the reports are those over plain http, a certificate not trusted is a failed download
// that says why, and batch mode multiplexes over HTTP/2 and resumes TLS sessions.
//
// nginx and openssl are installed by scripts/setup. Without them these tests fail; a run by hand
// on a machine that cannot have them sets KESTRUM_WITHOUT_NGINX=1, and they are skipped, saying so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

ProcessResult run_list(const std::vector<std::string>& urls, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-i", "-"});
    ProcessOptions options;
    options.stdin_bytes = list_of(urls);
    return run_kestrum(args, options);
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The corpus pages beside the checkout, when it is there, and the example shop page.
std::map<std::string, std::string> test_pages()
{
    std::map<std::string, std::string> pages;
    pages["shop-listing.html"] = file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html");
    const fs::path corpus = KESTRUM_SOURCE_DIR "/../shared/corpus";
    if (fs::is_directory(corpus)) {
        for (const auto& entry : fs::directory_iterator{corpus}) {
            if (entry.path().extension() == ".html") {
                pages[entry.path().filename().string()] = file_bytes(entry.path().string());
            }
        }
    }
    return pages;
}

std::size_t distinct_connections(const std::vector<AccessLogEntry>& log)
{
    std::set<long> connections;
    for (const AccessLogEntry& entry : log) {
        connections.insert(entry.connection);
    }
    return connections.size();
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = installed_program("nginx");
        if (!nginx_ || !installed_program("openssl")) {
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "kestrum-certificates-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        certificates_ = std::make_unique<TestCertificates>(make_test_certificates(directory_));
    }

    static void TearDownTestSuite()
    {
        if (!directory_.empty()) {
            fs::remove_all(directory_);
        }
    }

    void SetUp() override
    {
        if (!nginx_ || !certificates_) {
            if (std::getenv("KESTRUM_WITHOUT_NGINX") != nullptr) {
                GTEST_SKIP() << "nginx or openssl is not installed, and KESTRUM_WITHOUT_NGINX is set";
            }
            FAIL() << "nginx and openssl are needed (Debian packages nginx and openssl; scripts/setup installs "
                      "them). Set KESTRUM_WITHOUT_NGINX=1 to skip the TLS tests on purpose.";
        }
    }

    static const TestCertificates& certificates() { return *certificates_; }

    static NginxSite https_site(bool http2)
    {
        return NginxSite{.tls = true,
                         .http2 = http2,
                         .certificate = certificates().server_certificate,
                         .key = certificates().server_key};
    }

    static NginxServer server(const std::map<std::string, std::string>& pages, const std::vector<NginxSite>& sites)
    {
        return NginxServer{*nginx_, pages, sites};
    }

    static std::string cacert() { return certificates().ca.string(); }

private:
    static inline std::optional<std::string> nginx_;
    static inline fs::path directory_;
    static inline std::unique_ptr<TestCertificates> certificates_;
};

}  // namespace

// Guards against a report over https that differs by a byte from the same page's over http (a
// body decoded differently, a stream cut short, a Content-Type lost over HTTP/2), in one-URL and
// batch mode, and against HTTP/2 not being used where the server offers it.
TEST_F(Tls, ReportsOverHttpsAreTheirHttpTwinsByteForByte)
{
    const auto pages = test_pages();
    const NginxServer nginx = server(pages, {NginxSite{.tls = false}, https_site(true), https_site(false)});
    const std::string http = nginx.url(0, "");

    std::vector<std::string> names;
    for (const auto& [name, bytes] : pages) {
        names.push_back(name);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProcessResult plain = run_kestrum({nginx.url(0, "/" + name)});
        const ProcessResult secure = run_kestrum({"--cacert", cacert(), nginx.url(1, "/" + name)});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(secure.status, 0) << secure.err;
        EXPECT_TRUE(replaced(secure.out, nginx.url(1, ""), http) == plain.out) << "the report over https differs";
    }

    // Every page twice, in an order unlike the names'.
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back("/" + name);
        paths.push_back("/" + name);
    }
    std::shuffle(paths.begin(), paths.end(), std::mt19937{21});
    const auto urls_of = [&](std::size_t site) {
        std::vector<std::string> urls;
        for (const std::string& path : paths) {
            urls.push_back(nginx.url(site, path));
        }
        return urls;
    };
    const ProcessResult plain = run_list(urls_of(0), {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::size_t site : {1U, 2U}) {
        SCOPED_TRACE(site == 1 ? "HTTP/2" : "HTTP/1.1");
        const ProcessResult secure = run_list(urls_of(site), {"--cacert", cacert()});
        EXPECT_EQ(secure.status, 0) << secure.err;
        EXPECT_TRUE(replaced(secure.out, nginx.url(site, ""), http) == plain.out)
            << "the batch output over https differs from the one over http";
    }

    for (const std::size_t site : {1U, 2U}) {
        const auto log = nginx.access_log(site, site == 1 ? names.size() + paths.size() : paths.size());
        EXPECT_EQ(log.size(), site == 1 ? names.size() + paths.size() : paths.size());
        for (const AccessLogEntry& entry : log) {
            EXPECT_EQ(entry.protocol, site == 1 ? "HTTP/2.0" : "HTTP/1.1") << entry.target;
        }
    }
}

// Guards against a certificate accepted that should not be (an unknown issuer, no issuer, another
// host's name), against one refused that the options say to trust, and against a refusal whose
// reason does not say what was wrong, in either mode.
TEST_F(Tls, ACertificateIsTrustedOnlyAsTheOptionsSay)
{
    const auto& made = certificates();
    const std::map<std::string, std::string> pages{
        {"page.html", file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html")}};
    const NginxServer nginx = server(
        pages, {https_site(true),
                NginxSite{.certificate = made.self_signed_certificate, .key = made.self_signed_key},
                NginxSite{.certificate = made.other_name_certificate, .key = made.other_name_key},
                NginxSite{.tls = false}});
    const ProcessResult plain = run_kestrum({nginx.url(3, "/page.html")});
    ASSERT_EQ(plain.status, 0) << plain.err;

    const std::string hint = "; --cacert FILE or --capath DIR trusts other certificates, --insecure skips the check";
    // A bundle that can be read but holds no certificate (one that cannot be read is a usage error).
    const std::string no_certificate = (made.ca.parent_path() / "no-certificate.pem").string();
    write_file(no_certificate, "not a certificate\n");
    struct Case {
        std::size_t site;
        std::vector<std::string> options;
        std::string reason;  // empty: the page is reported
    };
    const Case cases[] = {
        {0, {}, "SSL certificate problem: unable to get local issuer certificate" + hint},
        {0, {"--cacert", made.ca.string()}, ""},
        {0, {"--capath", made.capath.string()}, ""},
        {0, {"--cacert", made.other_ca.string()}, "SSL certificate problem: unable to get local issuer certificate" + hint},
        {0, {"--capath", made.ca.parent_path().string()}, "SSL certificate problem: unable to get local issuer certificate" + hint},
        {0, {"--cacert", no_certificate}, "error setting certificate file: " + no_certificate},
        {0, {"-k"}, ""},
        {1, {"--cacert", made.ca.string()}, "SSL certificate problem: self-signed certificate" + hint},
        {1, {"--insecure"}, ""},
        {2, {"--cacert", made.ca.string()},
         "SSL: no alternative certificate subject name matches target host name '127.0.0.1'" + hint},
        {2, {"--cacert", made.ca.string(), "--insecure"}, ""},
    };
    for (const Case& c : cases) {
        const std::string url = nginx.url(c.site, "/page.html");
        SCOPED_TRACE(url + (c.options.empty() ? "" : " " + c.options.front()));
        std::vector<std::string> args = c.options;
        args.push_back(url);
        const ProcessResult one = run_kestrum(args);
        const ProcessResult batch = run_list({url}, c.options);
        if (c.reason.empty()) {
            EXPECT_EQ(one.status, 0) << one.err;
            EXPECT_TRUE(replaced(one.out, nginx.url(c.site, ""), nginx.url(3, "")) == plain.out) << one.out;
            EXPECT_EQ(batch.status, 0) << batch.err;
            EXPECT_EQ(batch.out, one.out);
        } else {
            EXPECT_EQ(one.status, 1);
            EXPECT_EQ(one.out, "");
            EXPECT_EQ(fetch_failure_reason(one.err, url), c.reason) << one.err;
            EXPECT_EQ(batch.status, 1);
            EXPECT_EQ(json::parse(batch.out, nullptr, false),
                      (json{{"url", url}, {"error", c.reason}, {"error_kind", "tls"}}))
                << batch.out;
        }
    }
}

// Guards against HTTP/2 transfers to one host held to one at a time per connection (--parallel-host
// taken for a number of transfers rather than connections), and against more connections to a
// host than --parallel-host. The slow pages keep every transfer open for about a second, so the
// server's log shows how many streams each connection carried at once.
TEST_F(Tls, Http2CarriesManyStreamsOnAtMostParallelHostConnections)
{
    // 32 KB: the first 16 KB at once, the rest a second later.
    const NginxServer nginx = server({{"slow.html", page_around(repeated("<p>a slow page's paragraph</p>\n", 1100))}},
                                     {https_site(true)});
    std::vector<std::string> urls;
    for (int i = 0; i < 32; ++i) {
        urls.push_back(nginx.url(0, "/slow/slow.html?" + std::to_string(i)));
    }
    const long parallel_host = 2;
    const ProcessResult run =
        run_list(urls, {"--cacert", cacert(), "--parallel", "16", "--parallel-host", std::to_string(parallel_host)});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto log = nginx.access_log(0, urls.size());
    ASSERT_EQ(log.size(), urls.size());
    EXPECT_LE(distinct_connections(log), static_cast<std::size_t>(parallel_host));
    std::map<long, std::size_t> most_at_once;  // by connection
    for (const AccessLogEntry& entry : log) {
        EXPECT_EQ(entry.protocol, "HTTP/2.0");
        const auto open_then = std::ranges::count_if(log, [&](const AccessLogEntry& other) {
            return other.connection == entry.connection && other.start <= entry.start && entry.start < other.end;
        });
        most_at_once[entry.connection] = std::max(most_at_once[entry.connection], static_cast<std::size_t>(open_then));
    }
    std::size_t most = 0;
    for (const auto& [connection, count] : most_at_once) {
        most = std::max(most, count);
    }
    EXPECT_GT(most, static_cast<std::size_t>(parallel_host)) << "no connection carried more streams at once than --parallel-host";
}

// Guards against a new connection to a host seen before paying a full handshake: its TLS session
// is resumed, whether the server resumes by session ID (TLS 1.2: the session is known once a
// first handshake ends, so only the connections opened before that, at most --parallel-host of
// them, are full) or by ticket (TLS 1.3: a ticket comes after the handshake, so connections
// opened with the first are full, and later ones mostly resumed).
TEST_F(Tls, SessionsAreResumedAcrossConnectionsToAHost)
{
    NginxSite tls12 = https_site(false);
    tls12.tls_protocols = "TLSv1.2";
    tls12.keepalive_requests = 10;
    NginxSite tls13 = https_site(false);
    tls13.tls_protocols = "TLSv1.3";
    tls13.keepalive_requests = 10;
    const NginxServer nginx = server({{"page.html", file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html")}},
                                     {tls12, tls13});
    const long parallel_host = 4;
    for (const std::size_t site : {0U, 1U}) {
        const std::string protocol = site == 0 ? "TLSv1.2" : "TLSv1.3";
        SCOPED_TRACE(protocol);
        std::vector<std::string> urls;
        for (int i = 0; i < 200; ++i) {
            urls.push_back(nginx.url(site, "/page.html?" + std::to_string(i)));
        }
        const ProcessResult run = run_list(urls, {"--cacert", cacert(), "--parallel-host", std::to_string(parallel_host)});
        ASSERT_EQ(run.status, 0) << run.err;

        const auto log = nginx.access_log(site, urls.size());
        ASSERT_EQ(log.size(), urls.size());
        std::map<long, bool> resumed;  // by connection
        for (const AccessLogEntry& entry : log) {
            EXPECT_EQ(entry.tls_protocol, protocol);
            resumed[entry.connection] = entry.session_reused;
        }
        // nginx closes a connection after 10 requests, so the run needs 20 at least.
        EXPECT_GE(resumed.size(), urls.size() / 10);
        const auto full = std::ranges::count(resumed, false, &std::map<long, bool>::value_type::second);
        if (site == 0) {
            EXPECT_GE(full, 1);
            EXPECT_LE(full, parallel_host) << "of " << resumed.size() << " connections";
        } else {
            // How many more are full varies from run to run: OpenSSL stops resuming a session
            // whose connection ended without TLS's own close, until a later connection brings a
            // new ticket.
            EXPECT_GE(full, 1);
            EXPECT_LT(full, static_cast<long>(resumed.size())) << "no connection resumed a session";
        }
    }
}
