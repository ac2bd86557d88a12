// --public-only: which addresses are public, and the refusal of the others on every connection,
// a redirect's included, in one-URL and batch mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "address.h"
#include "deleter.h"
#include "fetch.h"
#include "loopback_server.h"
#include "run_process.h"

namespace {

// What not_public says of the address written as text, "" for a public one.
std::string verdict(const std::string& text)
{
    in_addr ipv4{};
    in6_addr ipv6{};
    std::optional<std::string> what;
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        what = not_public(ipv4);
    } else if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
        what = not_public(ipv6);
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return what.value_or("");
}

}  // namespace

// Guards against a range missed, too wide or too narrow by a bit (each range's first and last
// address and its neighbours outside), a public address refused, and an IPv6 form of a private
// IPv4 address let through.
TEST(PublicAddresses, EachRangeHoldsItsAddressesAndNoOthers)
{
    const std::string loopback = "a loopback address";
    const std::string private_10 = "a private address (10.0.0.0/8)";
    struct Case {
        std::string address;
        std::string what;  // "": public
    };
    const Case cases[] = {
        {"0.0.0.0", "the unspecified address"},
        {"0.0.0.1", "an address of this network (0.0.0.0/8)"},
        {"0.255.255.255", "an address of this network (0.0.0.0/8)"},
        {"1.0.0.0", ""},
        {"9.255.255.255", ""},
        {"10.0.0.0", private_10},
        {"10.255.255.255", private_10},
        {"11.0.0.0", ""},
        {"100.63.255.255", ""},
        {"100.64.0.0", "a carrier-grade NAT address (100.64.0.0/10)"},
        {"100.127.255.255", "a carrier-grade NAT address (100.64.0.0/10)"},
        {"100.128.0.0", ""},
        {"126.255.255.255", ""},
        {"127.0.0.1", loopback},
        {"127.255.255.255", loopback},
        {"128.0.0.0", ""},
        {"169.253.255.255", ""},
        {"169.254.169.254", "a link-local address"},
        {"169.255.0.0", ""},
        {"172.15.255.255", ""},
        {"172.16.0.0", "a private address (172.16.0.0/12)"},
        {"172.31.255.255", "a private address (172.16.0.0/12)"},
        {"172.32.0.0", ""},
        {"192.0.0.8", "an address of IETF protocol assignments (192.0.0.0/24)"},
        {"192.0.1.255", ""},
        {"192.0.2.0", "a documentation address (192.0.2.0/24)"},
        {"192.0.2.255", "a documentation address (192.0.2.0/24)"},
        {"192.0.3.0", ""},
        {"192.88.99.1", "a 6to4 relay address (192.88.99.0/24)"},
        {"192.167.255.255", ""},
        {"192.168.0.0", "a private address (192.168.0.0/16)"},
        {"192.168.255.255", "a private address (192.168.0.0/16)"},
        {"192.169.0.0", ""},
        {"198.17.255.255", ""},
        {"198.18.0.0", "a benchmarking address (198.18.0.0/15)"},
        {"198.19.255.255", "a benchmarking address (198.18.0.0/15)"},
        {"198.20.0.0", ""},
        {"198.51.100.7", "a documentation address (198.51.100.0/24)"},
        {"198.51.101.0", ""},
        {"203.0.112.255", ""},
        {"203.0.113.255", "a documentation address (203.0.113.0/24)"},
        {"203.0.114.0", ""},
        {"223.255.255.255", ""},
        {"224.0.0.0", "a multicast address"},
        {"239.255.255.255", "a multicast address"},
        {"240.0.0.0", "a reserved address (240.0.0.0/4)"},
        {"255.255.255.254", "a reserved address (240.0.0.0/4)"},
        {"255.255.255.255", "the broadcast address"},
        {"8.8.8.8", ""},
        {"93.184.216.34", ""},

        {"::", "the unspecified address"},
        {"::1", loopback},
        {"::2", "the IPv4-compatible form of 0.0.0.2, an address of this network (0.0.0.0/8)"},
        {"::127.0.0.1", "the IPv4-compatible form of 127.0.0.1, " + loopback},
        {"::8.8.8.8", ""},
        {"::ffff:127.0.0.1", "the IPv4-mapped form of 127.0.0.1, " + loopback},
        {"::ffff:10.1.2.3", "the IPv4-mapped form of 10.1.2.3, " + private_10},
        {"::ffff:169.254.169.254", "the IPv4-mapped form of 169.254.169.254, a link-local address"},
        {"::ffff:8.8.8.8", ""},
        {"::fffe:8.8.8.8", "a reserved address (outside 2000::/3)"},
        {"::1:0:0:0", "a reserved address (outside 2000::/3)"},
        {"64:ff9b::7f00:1", "the NAT64 form of 127.0.0.1, " + loopback},
        {"64:ff9b::c0a8:101", "the NAT64 form of 192.168.1.1, a private address (192.168.0.0/16)"},
        {"64:ff9b::808:808", ""},
        {"64:ff9b:1::1", "a local-use NAT64 address (64:ff9b:1::/48)"},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "a local-use NAT64 address (64:ff9b:1::/48)"},
        {"100::1", "a discard-only address (100::/64)"},
        {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address (outside 2000::/3)"},
        {"2000::", ""},
        {"2001::1", "a Teredo address (2001::/32)"},
        {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", "a Teredo address (2001::/32)"},
        {"2001:1::1", ""},
        {"2001:2::1", "a benchmarking address (2001:2::/48)"},
        {"2001:2:1::", ""},
        {"2001:10::1", "an ORCHID address (2001:10::/28)"},
        {"2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", "an ORCHID address (2001:10::/28)"},
        {"2001:20::1", ""},
        {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"2001:db8::1", "a documentation address (2001:db8::/32)"},
        {"2001:db9::", ""},
        {"2002:7f00:1::", "the 6to4 form of 127.0.0.1, " + loopback},
        {"2002:c0a8:101::1", "the 6to4 form of 192.168.1.1, a private address (192.168.0.0/16)"},
        {"2002:808:808::1", ""},
        {"2606:4700::1111", ""},
        {"3fff::1", "a documentation address (3fff::/20)"},
        {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", "a documentation address (3fff::/20)"},
        {"3fff:1000::", ""},
        {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"4000::", "a reserved address (outside 2000::/3)"},
        {"5f00::1", "a segment routing address (5f00::/16)"},
        {"e000::", "a reserved address (outside 2000::/3)"},
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address (outside 2000::/3)"},
        {"fc00::", "a unique-local address (fc00::/7)"},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a unique-local address (fc00::/7)"},
        {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address (outside 2000::/3)"},
        {"fe80::1", "a link-local address"},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a link-local address"},
        {"fec0::1", "a site-local address (fec0::/10)"},
        {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a site-local address (fec0::/10)"},
        {"ff02::1", "a multicast address"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(c.address), c.what) << c.address;
    }

    // The refusal names the address as libcurl was about to connect to it.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:10.0.0.1", &mapped.sin6_addr), 1);
    EXPECT_EQ(non_public_address(reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped),
              "::ffff:10.0.0.1, the IPv4-mapped form of 10.0.0.1, " + private_10);
    sockaddr_in plain{};
    plain.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.53", &plain.sin_addr), 1);
    EXPECT_EQ(non_public_address(reinterpret_cast<const sockaddr*>(&plain), sizeof plain), "127.0.0.53, " + loopback);
    ASSERT_EQ(::inet_pton(AF_INET, "8.8.4.4", &plain.sin_addr), 1);
    EXPECT_EQ(non_public_address(reinterpret_cast<const sockaddr*>(&plain), sizeof plain), std::nullopt);
}

// Guards against --public-only that checks only the address a URL names, not the one reached
// after its name is resolved, that lets file URLs through, or that is off in one of the modes;
// and against a refused URL's request reaching the server all the same.
TEST(PublicOnly, LoopbackNamesAndAddressesAreRefusedInBothModes)
{
    LoopbackServer server;
    server.serve("/page", http_response(200, "<title>Inside</title>"));
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        std::string reason;  // the start of the reason
        std::string kind;
    };
    const Case cases[] = {
        {server.url("/page"), "refused to connect to 127.0.0.1, a loopback address (--public-only)", "refused_address"},
        // A name is judged by the addresses it resolves to: ::1 or 127.0.0.1, each refused.
        {"http://localhost:" + port + "/page", "refused to connect to ", "refused_address"},
        {"http://[::ffff:127.0.0.1]:" + port + "/page",
         "refused to connect to ::ffff:127.0.0.1, the IPv4-mapped form of 127.0.0.1, a loopback address (--public-only)",
         "refused_address"},
        {"file://" KESTRUM_SOURCE_DIR "/examples/shop-listing.html", "kestrum reads no file URLs with --public-only",
         "scheme"},
    };
    std::string list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        list += c.url + "\n";
        const ProcessResult one = run_kestrum({"--public-only", c.url});
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(one.out, "");
        const std::string reason = fetch_failure_reason(one.err, c.url);
        EXPECT_TRUE(reason.starts_with(c.reason)) << one.err;
        if (c.kind == "refused_address") {
            EXPECT_TRUE(reason.ends_with("a loopback address (--public-only)")) << one.err;
        }
    }
    ProcessOptions options;
    options.stdin_bytes = list;
    const ProcessResult batch = run_kestrum({"-i", "-", "--public-only", "--allow-file"}, options);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "");
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::size_t end = batch.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << batch.out;
        const auto line = nlohmann::json::parse(batch.out.substr(at, end - at));
        EXPECT_EQ(line.value("url", ""), c.url);
        EXPECT_TRUE(line.value("error", "").starts_with(c.reason)) << line;
        EXPECT_EQ(line.value("error_kind", ""), c.kind);
        at = end + 1;
    }
    EXPECT_EQ(at, batch.out.size()) << batch.out;
    EXPECT_TRUE(server.requests().empty());

    // Without the option the same page is fetched: the refusals were the option's.
    const ProcessResult open = run_kestrum({server.url("/page")});
    EXPECT_EQ(open.status, 0) << open.err;
}

namespace {

// Stands in for a public server on the first hop: the first connection of the transfer is
// opened as libcurl would, every later one goes through kestrum's check.
struct FirstHopAllowed {
    Transfer* transfer;
    int opened = 0;
};

curl_socket_t first_hop_allowed(void* data, curlsocktype purpose, curl_sockaddr* address) noexcept
{
    auto& hops = *static_cast<FirstHopAllowed*>(data);
    if (hops.opened++ == 0) {
        return ::socket(address->family, address->socktype, address->protocol);
    }
    return open_public_socket(hops.transfer, purpose, address);
}

}  // namespace

// Guards against a redirect that gets past --public-only: a page on an allowed address that
// redirects to a name resolving to a loopback address must be refused on the redirect's own
// connection, its request never sent.
TEST(PublicOnly, ARedirectIsCheckedOnItsOwnConnection)
{
    LoopbackServer server;
    server.serve("/inside", http_response(200, "<title>Inside</title>"));
    server.serve("/start", http_response(302, "", "Location: http://localhost:" + std::to_string(server.port()) +
                                                      "/inside\r\n"));
    Transfer transfer;
    transfer.url = server.url("/start");
    transfer.limits.public_only = true;
    const std::unique_ptr<CURL, Deleter<curl_easy_cleanup>> curl{curl_easy_init()};
    ASSERT_TRUE(curl);
    ASSERT_FALSE(prepare_transfer(curl.get(), transfer).has_value());
    FirstHopAllowed hops{&transfer};
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETFUNCTION, first_hop_allowed), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETDATA, &hops), CURLE_OK);

    const FetchResult result = finish_transfer(curl.get(), curl_easy_perform(curl.get()), transfer);
    const auto* failure = std::get_if<Failure>(&result);
    ASSERT_NE(failure, nullptr) << "the redirect to localhost was followed";
    EXPECT_EQ(failure->kind, ErrorKind::refused_address);
    EXPECT_TRUE(failure->reason.starts_with("refused to connect to ")) << failure->reason;
    EXPECT_TRUE(failure->reason.ends_with(", a loopback address (--public-only)")) << failure->reason;
    EXPECT_GE(hops.opened, 2);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests.front().starts_with("GET /start ")) << requests.front();
}
