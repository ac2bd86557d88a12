// An nginx of the test's own, for what the loopback server cannot do: TLS with certificates made
// at run time by openssl, HTTP/2, and an access log that shows the connections, the streams on
// each and the TLS sessions resumed. It listens on 127.0.0.1 only, on ports free when it starts,
// with a config and pages in a scratch directory that is removed with it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Where nginx and openssl are, when they are installed (on PATH or in /usr/sbin).
std::optional<std::string> installed_program(std::string_view name);

// A test CA, and certificates for a server on 127.0.0.1. Keys are made fresh each time and never
// leave the directory they are made in.
struct TestCertificates {
    std::filesystem::path ca;      // the CA's certificate, a PEM bundle of one
    std::filesystem::path capath;  // a directory holding the CA's certificate under its hashed name
    std::filesystem::path other_ca;  // a second CA, which signed nothing the servers show
    // Signed by the CA for 127.0.0.1 and localhost.
    std::filesystem::path server_certificate, server_key;
    // Signed by nobody, for 127.0.0.1 and localhost.
    std::filesystem::path self_signed_certificate, self_signed_key;
    // Signed by the CA for another name only.
    std::filesystem::path other_name_certificate, other_name_key;
};

// Makes them in `directory` (which must exist) with openssl; throws when openssl fails.
TestCertificates make_test_certificates(const std::filesystem::path& directory);

// One server block: its own port, protocol, certificate and access log. Every site serves the
// same pages: /NAME, and /slow/NAME, sent at about 16 KB a second after the first 16 KB.
struct NginxSite {
    bool tls = true;
    bool http2 = false;
    std::string tls_protocols = "TLSv1.2 TLSv1.3";
    std::filesystem::path certificate{}, key{};  // for TLS
    int keepalive_requests = 1000;  // requests on one connection before nginx closes it
};

// One line of a site's access log.
struct AccessLogEntry {
    long connection = 0;           // nginx's serial number of the connection
    long connection_requests = 0;  // the request's number on its connection (the stream's, in HTTP/2)
    std::string protocol;          // "HTTP/1.1", "HTTP/2.0"
    bool session_reused = false;   // the TLS handshake resumed a session
    std::string tls_protocol;      // "TLSv1.3"; "-" without TLS
    double start = 0;              // seconds: when the request came and when its reply was sent
    double end = 0;
    std::string target;
    int status = 0;
};

class NginxServer {
public:
    // Serves `pages` (name to bytes) on every site. Throws when nginx cannot be started.
    NginxServer(const std::string& nginx, const std::map<std::string, std::string>& pages,
                const std::vector<NginxSite>& sites);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "https://127.0.0.1:PORT" (or http) for the site, followed by the path.
    std::string url(std::size_t site, std::string_view path) const;
    // The site's access log, once it holds at least `lines` lines (nginx writes a line after the
    // reply has gone, so a client can be done before its last line is written); what it holds
    // after five seconds otherwise.
    std::vector<AccessLogEntry> access_log(std::size_t site, std::size_t lines) const;

private:
    bool start(const std::string& nginx, const std::vector<NginxSite>& sites);

    std::filesystem::path directory_;
    std::vector<std::string> origins_;
    pid_t pid_ = -1;
};
