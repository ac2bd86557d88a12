/*
 * Runs a real nginx for tests out of a temporary directory, and makes the certificates for its TLS
 * sites with the openssl program. The constructor writes the pages and calls start(), which picks
 * ports, writes the configuration, spawns nginx and waits until it is ready; a port clash leads to
 * another attempt. A site's index ties everything together: it selects the port, the origin used
 * by url() and the log file that access_log() parses. The destructor ends the process before it
 * removes the directory.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out{path, std::ios::binary};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The program is looked up once and the result kept for later calls, even when nothing was found.
// A non-zero status becomes an exception that carries the command, so callers need not check
// anything.
void openssl(const std::vector<std::string>& args)
{
    static const std::optional<std::string> program = installed_program("openssl");
    if (!program) {
        throw std::runtime_error("openssl is not installed (Debian package openssl)");
    }
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = run_process(*program, argv);
    if (result.status != 0) {
        std::string command;
        for (const std::string& arg : argv) {
            command += arg + " ";
        }
        throw std::runtime_error(command + "failed: " + result.err);
    }
}

// A P-256 key: made in a few milliseconds, where an RSA key takes a good part of a second.
const std::vector<std::string> new_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// "req -x509" makes the key and a self-signed certificate in one step. The files are NAME.key and
// NAME.pem, the names under which make_server_certificate looks for its CA, so this must run
// first.
void make_ca(const fs::path& directory, const std::string& name)
{
    std::vector<std::string> args{"req", "-x509"};
    args.insert(args.end(), new_key.begin(), new_key.end());
    args.insert(args.end(), {"-keyout", (directory / (name + ".key")).string(), "-out",
                             (directory / (name + ".pem")).string(), "-days", "2", "-subj", "/CN=kestrum " + name});
    openssl(args);
}

// A server certificate for `names` (subjectAltName entries), signed by the CA `ca` or by itself.
void make_server_certificate(const fs::path& directory, const std::string& name, const std::string& names,
                             const std::optional<std::string>& ca)
{
    const fs::path key = directory / (name + ".key");
    const fs::path certificate = directory / (name + ".pem");
    const fs::path extensions = directory / (name + ".ext");
    // Only the CA-signed branch reads this file: "x509 -req" does not copy extensions from the
    // request by default, so they are handed over with -extfile. The self-signed branch passes its
    // names through -addext instead.
    write_file(extensions, "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    if (!ca) {
        std::vector<std::string> args{"req", "-x509"};
        args.insert(args.end(), new_key.begin(), new_key.end());
        args.insert(args.end(), {"-keyout", key.string(), "-out", certificate.string(), "-days", "2", "-subj",
                                 "/CN=" + name, "-addext", "subjectAltName=" + names});
        openssl(args);
        return;
    }
    const fs::path request = directory / (name + ".csr");
    std::vector<std::string> args{"req"};
    args.insert(args.end(), new_key.begin(), new_key.end());
    args.insert(args.end(), {"-keyout", key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    openssl(args);
    openssl({"x509", "-req", "-in", request.string(), "-CA", (directory / (*ca + ".pem")).string(), "-CAkey",
             (directory / (*ca + ".key")).string(), "-CAcreateserial", "-out", certificate.string(), "-days", "2",
             "-extfile", extensions.string()});
}

// Ports that were free a moment ago: the system's choice for sockets bound to port 0, all held
// at once so that they differ, then closed for nginx to take.
std::vector<int> free_ports(std::size_t count)
{
    std::vector<int> sockets;
    std::vector<int> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding to port 0 makes the system choose; getsockname then writes the chosen port into
        // address, in network byte order.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free port on 127.0.0.1: " + std::string{std::strerror(errno)});
        }
        sockets.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : sockets) {
        ::close(fd);
    }
    return ports;
}

// A file that does not exist reads as an empty string. The polling loops below rely on this, since
// they look for the pid file and the access log before nginx may have written them.
std::string read_text(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> installed_program(std::string_view name)
{
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    // Servers such as nginx are often installed in the sbin directories, which an ordinary user's
    // PATH may lack. They come last, so a program found through PATH wins.
    path += ":/usr/sbin:/sbin";
    std::istringstream directories{path};
    for (std::string directory; std::getline(directories, directory, ':');) {
        const fs::path candidate = fs::path{directory} / name;
        // An empty PATH entry would turn the candidate into a path relative to the current
        // directory, so it is skipped.
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

TestCertificates make_test_certificates(const fs::path& directory)
{
    make_ca(directory, "ca");
    make_ca(directory, "other-ca");
    make_server_certificate(directory, "server", "IP:127.0.0.1,DNS:localhost", "ca");
    make_server_certificate(directory, "self-signed", "IP:127.0.0.1,DNS:localhost", std::nullopt);
    // Signed by the same CA as the server certificate, but for another host, so that a client
    // which knows the CA has only the name to object to.
    make_server_certificate(directory, "other-name", "DNS:other.example", "ca");
    const fs::path capath = directory / "capath";
    fs::create_directory(capath);
    // copy_file throws if the target exists, so each call needs a directory without an earlier
    // set.
    fs::copy_file(directory / "ca.pem", capath / "ca.pem");
    // OpenSSL finds a CA in a directory by a file name derived from the subject's hash; rehash
    // creates those links, and ca.pem alone would not be found.
    openssl({"rehash", capath.string()});
    return TestCertificates{.ca = directory / "ca.pem",
                            .capath = capath,
                            .other_ca = directory / "other-ca.pem",
                            .server_certificate = directory / "server.pem",
                            .server_key = directory / "server.key",
                            .self_signed_certificate = directory / "self-signed.pem",
                            .self_signed_key = directory / "self-signed.key",
                            .other_name_certificate = directory / "other-name.pem",
                            .other_name_key = directory / "other-name.key"};
}

NginxServer::NginxServer(const std::string& nginx, const std::map<std::string, std::string>& pages,
                         const std::vector<NginxSite>& sites)
{
    // mkdtemp replaces the X's in place, hence the writable string, and creates the directory for
    // its owner alone, hence the wider permissions set below.
    std::string pattern = (fs::temp_directory_path() / "kestrum-nginx-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string{std::strerror(errno)});
    }
    directory_ = pattern;
    // nginx's workers run as nobody when the tests run as root: they must be able to read the pages.
    fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(directory_ / "pages");
    fs::create_directories(directory_ / "logs");
    fs::create_directories(directory_ / "tmp");
    // Names are files directly under pages: no subdirectory is created for a name with a slash in
    // it.
    for (const auto& [name, bytes] : pages) {
        write_file(directory_ / "pages" / name, bytes);
        fs::permissions(directory_ / "pages" / name, fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
    }
    // A port taken by another program between free_ports and nginx's bind is the one race left:
    // nginx then fails to start, and another set of ports is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(nginx, sites)) {
            return;
        }
    }
    // The log lies inside the directory, so it must be read before the removal.
    const std::string log = read_text(directory_ / "logs" / "error.log");
    fs::remove_all(directory_);
    throw std::runtime_error("nginx did not start: " + log);
}

// Returns true when nginx is ready and false only for a port already in use, the one failure worth
// another attempt; other failures throw. Each call takes new ports and rewrites the configuration.
bool NginxServer::start(const std::string& nginx, const std::vector<NginxSite>& sites)
{
    const std::vector<int> ports = free_ports(sites.size());
    const std::string dir = directory_.string();
    // "daemon off" keeps the spawned process as the nginx master. Otherwise it would fork and
    // exit, and pid_ would name a process that is gone.
    std::string config = "daemon off;\nworker_processes 2;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                         "/logs/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        // Without these lines nginx would use the temporary directories set when it was built,
        // which an ordinary user may not be able to write.
        config += std::string{"    "} + temp + "_temp_path " + dir + "/tmp/" + temp + ";\n";
    }
    config += "    types { text/html html; }\n    root " + dir + "/pages;\n";
    // access_log() reads these nine fields by position, so a change here needs the same change
    // there. nginx writes "-" for an empty variable, which keeps the columns in place on sites
    // without TLS.
    config += "    log_format kestrum '$connection $connection_requests $server_protocol $ssl_session_reused "
              "$ssl_protocol $msec $request_time $request_uri $status';\n";
    // Session IDs need the server's cache (libcurl resumes TLS 1.2 sessions by ID, not by ticket).
    config += "    ssl_session_cache shared:kestrum:1m;\n";
    // A failed attempt has already filled this with origins on ports that are no longer used.
    origins_.clear();
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const NginxSite& site = sites[i];
        const std::string port = std::to_string(ports[i]);
        config += "    server {\n        listen 127.0.0.1:" + port + (site.tls ? " ssl" : "") +
                  (site.http2 ? " http2" : "") + ";\n";
        if (site.tls) {
            config += "        ssl_certificate " + site.certificate.string() + ";\n        ssl_certificate_key " +
                      site.key.string() + ";\n        ssl_protocols " + site.tls_protocols + ";\n";
        }
        config += "        keepalive_requests " + std::to_string(site.keepalive_requests) + ";\n";
        config += "        access_log " + dir + "/logs/site-" + std::to_string(i) + ".log kestrum;\n";
        // /slow/a.html sends the same file as /a.html, but at 16 KB a second: a page of 160 KB
        // takes about ten seconds.
        config += "        location /slow/ { alias " + dir + "/pages/; limit_rate 16k; }\n    }\n";
        origins_.push_back(std::string{site.tls ? "https" : "http"} + "://127.0.0.1:" + port);
    }
    config += "}\n";
    write_file(directory_ / "nginx.conf", config);
    fs::remove(directory_ / "nginx.pid");
    // The log must not outlive an attempt: an old "Address already in use" would make a different
    // failure look like another port clash. Removing a file that is not there is no error.
    fs::remove(directory_ / "logs" / "error.log");

    // -e: the log of the start itself, which nginx would otherwise try to open under /var/log.
    const std::string error_log = dir + "/logs/error.log";
    const std::string config_path = dir + "/nginx.conf";
    std::vector<std::string> args{"nginx", "-e", error_log, "-c", config_path, "-p", dir};
    // posix_spawn wants writable char pointers ended by a null one. They point into the strings of
    // args, which must stay unchanged until the call is done.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/logs/output.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added, so standard error follows standard output into
    // output.log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = ::posix_spawn(&pid_, nginx.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report it through errno.
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + nginx + ": " + std::strerror(spawned));
    }
    // nginx writes its pid file once it has bound every listening socket.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so the system may give its number to another process;
            // pid_ must not keep it.
            pid_ = -1;
            const std::string log = read_text(directory_ / "logs" / "error.log");
            if (log.find("Address already in use") != std::string::npos) {
                return false;
            }
            throw std::runtime_error("nginx ended at its start: " + log + read_text(directory_ / "logs" / "output.log"));
        }
        // The comparison includes the newline, so a missing or half-written pid file does not
        // count as ready.
        if (read_text(directory_ / "nginx.pid") == std::to_string(pid_) + "\n") {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("nginx did not start within 20 seconds: " + read_text(directory_ / "logs" / "error.log"));
}

NginxServer::~NginxServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // waitpid gives 0 as long as the child runs. After five seconds SIGKILL follows, and the
        // wait after it may block because that signal cannot be ignored.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // With an error_code a failed removal is ignored, where the other overload would throw out of
    // a destructor.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string NginxServer::url(std::size_t site, std::string_view path) const
{
    return origins_.at(site) + std::string{path};
}

// nginx logs a request when it ends, which may be after the client has its answer, so the file is
// read again until it holds enough lines. After five seconds the entries found so far are
// returned, so a caller must check the count.
std::vector<AccessLogEntry> NginxServer::access_log(std::size_t site, std::size_t lines) const
{
    const fs::path path = directory_ / "logs" / ("site-" + std::to_string(site) + ".log");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<AccessLogEntry> entries;
    while (true) {
        entries.clear();
        std::istringstream text{read_text(path)};
        for (std::string line; std::getline(text, line);) {
            std::istringstream fields{line};
            AccessLogEntry entry;
            std::string reused;
            double duration = 0;
            fields >> entry.connection >> entry.connection_requests >> entry.protocol >> reused >> entry.tls_protocol >>
                entry.end >> duration >> entry.target >> entry.status;
            // nginx writes "r" for a resumed session and "." for a new one.
            entry.session_reused = reused == "r";
            // The log has the time of writing and the duration, both in seconds: an end of 100.500
            // and a duration of 0.250 give a start of 100.250.
            entry.start = entry.end - duration;
            entries.push_back(entry);
        }
        if (entries.size() >= lines || std::chrono::steady_clock::now() > deadline) {
            return entries;
        }
        std::this_thread::sleep_for(20ms);
    }
}
