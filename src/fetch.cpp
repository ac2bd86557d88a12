#include "fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "address.h"
#include "ascii.h"
#include "deleter.h"
#include "out_of_memory.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using CurlUrl = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, Deleter<curl_free>>;

// libcurl's allocator: the general one, checked, so that a transfer that ran out of memory is
// never taken for a failed download, nor its page for a whole one.
void* hook_malloc(std::size_t size) noexcept
{
    return allocated_or_exit(std::malloc(size == 0 ? 1 : size));
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    return allocated_or_exit(std::realloc(memory, size == 0 ? 1 : size));
}

void* hook_calloc(std::size_t count, std::size_t size) noexcept
{
    return allocated_or_exit(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

char* hook_strdup(const char* text) noexcept
{
    return static_cast<char*>(allocated_or_exit(strdup(text)));
}

void hook_free(void* memory) noexcept
{
    std::free(memory);
}

// The bound a page's body may not grow past.
std::size_t page_bound(const FetchLimits& limits) noexcept
{
    return std::min(limits.max_page_size, largest_page);
}

// libcurl hands the body over chunk by chunk, decoded: the bound counts what the page unpacks to,
// so a small compressed body that unpacks to gigabytes ends at the bound. Any other return value
// than the chunk's length makes libcurl end the transfer with a write error.
std::size_t write_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    auto& transfer = *static_cast<Transfer*>(userdata);
    const std::size_t bound = page_bound(transfer.limits);
    if (length > bound - std::min(transfer.body.size(), bound)) {
        transfer.too_large = true;
        return 0;
    }
    try {
        transfer.body.append(bytes, length);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    } catch (...) {
        return 0;
    }
    return length;
}

// libcurl 7.88 takes an HTTP reply that breaks off inside its head (the status line, perhaps a
// header or part of one, then the close) for a complete answer with an empty body. The head is
// followed here: a status line opens it, the empty line closes it, and one still open when the
// transfer ends is a failed download. Other protocols have no such head and never open it.
std::size_t header_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    const std::string_view line{bytes, length};
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (line.starts_with("HTTP/")) {
        transfer.head_open = true;
        transfer.head_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        transfer.head_open = false;
    }
    return length;
}

// What a URL holds that a terminal does not show: a control byte, most often the carriage return
// at the end of a line of a list saved on Windows.
std::string unseen_in(std::string_view url)
{
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte < 0x20 || byte == 0x7f) {
            std::string what = byte == '\r' ? "a carriage return (\\r)" : std::string{"the control byte \\x"} + hex[byte >> 4] + hex[byte & 0xf];
            return "; the URL holds " + what + (i + 1 == url.size() ? " at its end" : " at byte " + std::to_string(i + 1));
        }
    }
    return "";
}

// The kind of a failed transfer, from libcurl's result.
ErrorKind kind_of(CURLcode result) noexcept
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ErrorKind::dns;
    case CURLE_COULDNT_CONNECT: return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return ErrorKind::tls;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return ErrorKind::http2;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return ErrorKind::cut;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR: return ErrorKind::bad_reply;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::too_many_redirects;
    case CURLE_FILESIZE_EXCEEDED: return ErrorKind::too_large;
    case CURLE_URL_MALFORMAT: return ErrorKind::bad_url;
    case CURLE_FILE_COULDNT_READ_FILE: return ErrorKind::not_a_file;
    default: return ErrorKind::other;
    }
}

// libcurl's words for a scheme it was not allowed, 'Protocol "ftp" not supported or disabled in
// libcurl', blame libcurl for what is kestrum's choice; this says whose it is.
std::string refused_scheme(CURL* curl, std::string_view said)
{
    constexpr std::string_view before = "Protocol \"";
    std::string scheme = "this one";
    if (const auto start = said.find(before); start != std::string_view::npos) {
        const auto name = said.substr(start + before.size());
        scheme = name.substr(0, name.find('"'));
    }
    long redirects = 0;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0) {
        return "kestrum follows redirects only to http and https URLs, not to " + scheme;
    }
    return "kestrum fetches only http, https and file URLs, not " + scheme;
}

// The bytes a URL's path stands for, decoded as libcurl decodes a file URL's path: each %XX of
// two hexadecimal digits is that byte, any other % stays as it is; std::nullopt for a %00, which
// libcurl refuses.
std::optional<std::string> percent_decoded(std::string_view path)
{
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = ascii_lower(c);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const int high = path[i] == '%' && i + 2 < path.size() ? digit(path[i + 1]) : -1;
        const int low = high >= 0 ? digit(path[i + 2]) : -1;
        if (low < 0) {
            decoded += path[i];
            continue;
        }
        if (high == 0 && low == 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// What a file that is not a regular one is, for the reason that refuses it.
std::string_view kind_of_file(mode_t mode) noexcept
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file of a known kind";
}

// Why a file URL is refused before libcurl reads it, when it is. libcurl reads a file URL in one
// go, on the thread that runs every transfer: a FIFO without a writer, /dev/zero or a terminal
// would hold the whole run for good, and a directory reads as an empty page. The file is looked
// at (symbolic links followed) just before libcurl opens it; a missing one is left to libcurl,
// which says it could not open it.
std::optional<Failure> refused_file(CURLU* parsed, const FetchLimits& limits)
{
    if (limits.public_only) {
        return Failure{ErrorKind::scheme, "kestrum reads no file URLs with --public-only"};
    }
    if (!limits.allow_file) {
        return Failure{ErrorKind::scheme, "kestrum reads the file URLs of a list only with --allow-file"};
    }
    char* raw_path = nullptr;
    if (curl_url_get(parsed, CURLUPART_PATH, &raw_path, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const CurlText owned_path{raw_path};
    const auto path = percent_decoded(raw_path);
    struct stat status {};
    if (!path || ::stat(path->c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return Failure{ErrorKind::not_a_file, "not a regular file: " + std::string{kind_of_file(status.st_mode)}};
}

// libcurl 7.88 says "Out of memory" for a reply that went past one of its limits, while kestrum's
// own allocator hooks end the process before libcurl ever sees memory run out: what it refused,
// as far as the reply's head tells.
std::string refused_reply(const Transfer& transfer)
{
    if (transfer.head_open) {
        return "a response header is longer than libcurl's 100 KiB limit";
    }
    if (!transfer.head_seen) {
        return "the reply's status line is longer than libcurl's 100 KiB limit";
    }
    return "libcurl refused the reply, calling it out of memory: a reply past one of libcurl's limits, or one its "
           "decoder would not take";
}

// The replies libcurl 7.88 ends as a receive error, which would read as a reply cut off, while it
// refused them for going past one of its limits: a server that sent one once sends it again. What
// libcurl says starts with `said`; `reason` replaces it where its words do not tell what happened.
struct LimitOfLibcurl {
    std::string_view said;
    std::string_view reason;  // empty: libcurl's words say it
};

constexpr LimitOfLibcurl limits_of_libcurl[] = {
    {"Too large response headers", ""},
    {"Out of memory in chunked-encoding", "a trailer of the chunked reply is longer than libcurl allows"},
};

const LimitOfLibcurl* limit_passed(CURLcode result, const Transfer& transfer) noexcept
{
    if (result != CURLE_RECV_ERROR) {
        return nullptr;
    }
    for (const LimitOfLibcurl& limit : limits_of_libcurl) {
        if (std::string_view{transfer.error}.starts_with(limit.said)) {
            return &limit;
        }
    }
    return nullptr;
}

// A bundle or a directory named replaces libcurl's defaults for both (the system's bundle and its
// directory), so that nothing but what the user named is trusted.
std::optional<Failure> set_trust(CURL* curl, const TlsTrust& trust)
{
    std::optional<Failure> failure;
    const auto set = [&](CURLoption option, auto value) {
        if (!failure) {
            failure = set_option(curl, option, value);
        }
    };
    if (trust.cacert || trust.capath) {
        set(CURLOPT_CAINFO, trust.cacert ? trust.cacert->c_str() : nullptr);
        set(CURLOPT_CAPATH, trust.capath ? trust.capath->c_str() : nullptr);
    }
    if (trust.insecure) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return failure;
}

// libcurl's words for a certificate it did not trust ("SSL certificate problem: self-signed
// certificate") do not say what would make kestrum trust it.
std::string_view trust_hint(CURLcode result) noexcept
{
    return result == CURLE_PEER_FAILED_VERIFICATION
               ? "; --cacert FILE or --capath DIR trusts other certificates, --insecure skips the check"
               : "";
}

}  // namespace

CurlLibrary::CurlLibrary() noexcept
{
    // Setting up fails only when memory (for OpenSSL's tables, say) runs out.
    if (curl_global_init_mem(CURL_GLOBAL_ALL, hook_malloc, hook_free, hook_realloc, hook_strdup, hook_calloc) !=
        CURLE_OK) {
        exit_out_of_memory();
    }
}

CurlLibrary::~CurlLibrary()
{
    curl_global_cleanup();
}

std::optional<Failure> refused_before_transfer(const std::string& url, const FetchLimits& limits)
{
    if (url.size() > longest_url) {
        return Failure{ErrorKind::bad_url, "the URL is longer than " + std::to_string(longest_url) + " bytes"};
    }
    if (const auto nul = url.find('\0'); nul != std::string::npos) {
        // libcurl would fetch the URL cut at the NUL byte.
        return Failure{ErrorKind::bad_url, "the URL holds the control byte \\x00 at byte " + std::to_string(nul + 1)};
    }
    const CurlUrl parsed{curl_url()};
    if (!parsed) {
        exit_out_of_memory();
    }
    // Read as libcurl reads the URL it is given; one it cannot read fails in its own words.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const CurlText owned_scheme{scheme};
    if (std::string_view{scheme} != "file") {
        return std::nullopt;
    }
    return refused_file(parsed.get(), limits);
}

std::optional<Failure> option_failure(CURLoption option, CURLcode result)
{
    if (result == CURLE_OK) {
        return std::nullopt;
    }
    if (result == CURLE_OUT_OF_MEMORY) {
        exit_out_of_memory();
    }
    const curl_easyoption* described = curl_easy_option_by_id(option);
    const std::string name = described != nullptr ? std::string{"CURLOPT_"} + described->name : "an option";
    return Failure{option == CURLOPT_URL ? ErrorKind::bad_url : ErrorKind::other,
                   "libcurl refused " + name + ": " + curl_easy_strerror(result)};
}

curl_socket_t open_public_socket(void* transfer, curlsocktype /*purpose*/, curl_sockaddr* address) noexcept
{
    try {
        if (auto refused = non_public_address(&address->addr, address->addrlen)) {
            static_cast<Transfer*>(transfer)->refused_address = std::move(*refused);
            return CURL_SOCKET_BAD;
        }
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::optional<Failure> prepare_transfer(CURL* curl, Transfer& transfer)
{
    const FetchLimits& limits = transfer.limits;
    std::optional<Failure> failure;
    const auto set = [&](CURLoption option, auto value) {
        if (!failure) {
            failure = set_option(curl, option, value);
        }
    };
    set(CURLOPT_URL, transfer.url.c_str());
    set(CURLOPT_ERRORBUFFER, transfer.error);
    // A list of URLs taken from the web must not make kestrum speak another protocol to a
    // machine inside the network, nor may a redirect.
    set(CURLOPT_PROTOCOLS_STR, limits.allow_file && !limits.public_only ? "http,https,file" : "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    set(CURLOPT_MAXREDIRS, 30L);
    // Every encoding this libcurl decodes (gzip, deflate, brotli, zstd): the page arrives as sent.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_USERAGENT, "kestrum/0.1");
    set(CURLOPT_WRITEFUNCTION, write_cb);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, header_cb);
    set(CURLOPT_HEADERDATA, &transfer);
    if (limits.timeout.count() > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    }
    if (limits.public_only) {
        // Every connection libcurl opens, to each address of a name and on every redirect, is
        // looked at after the name is resolved, so neither a redirect nor a name that resolves
        // to a private address gets past. A proxy would connect on kestrum's behalf to addresses
        // it never sees, so none is used, whatever the environment names.
        set(CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
        set(CURLOPT_OPENSOCKETDATA, &transfer);
        set(CURLOPT_PROXY, "");
    }
    if (!failure) {
        failure = set_trust(curl, transfer.trust);
    }
    return failure;
}

bool worth_retrying(CURLcode result, const Transfer& transfer, long attempts) noexcept
{
    if (attempts > transfer.limits.retries || transfer.too_large || !transfer.refused_address.empty() ||
        limit_passed(result, transfer) != nullptr) {
        return false;
    }
    switch (result) {
    case CURLE_OK: return transfer.head_open;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

std::chrono::milliseconds retry_pause(long attempts) noexcept
{
    return std::chrono::milliseconds{500L << std::clamp(attempts - 1, 0L, 4L)};
}

void reset_for_retry(Transfer& transfer) noexcept
{
    transfer.body.clear();
    transfer.head_open = false;
    transfer.head_seen = false;
    transfer.too_large = false;
    transfer.refused_address.clear();
    transfer.error[0] = '\0';
}

FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer)
{
    if (transfer.too_large) {
        const std::size_t bound = page_bound(transfer.limits);
        return Failure{ErrorKind::too_large,
                       "the page is larger than " + std::to_string(bound) + " bytes" +
                           (bound == largest_page ? ", the parser's limit and the most --max-page-size allows"
                                                  : " (--max-page-size)")};
    }
    if (result == CURLE_OUT_OF_MEMORY) {
        return Failure{ErrorKind::bad_reply, refused_reply(transfer)};
    }
    if (result == CURLE_COULDNT_CONNECT && !transfer.refused_address.empty()) {
        return Failure{ErrorKind::refused_address,
                       "refused to connect to " + transfer.refused_address + " (--public-only)"};
    }
    if (result != CURLE_OK) {
        const std::string said = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
        if (result == CURLE_UNSUPPORTED_PROTOCOL) {
            return Failure{ErrorKind::scheme, refused_scheme(curl, said)};
        }
        if (const LimitOfLibcurl* limit = limit_passed(result, transfer)) {
            return Failure{ErrorKind::bad_reply, limit->reason.empty() ? said : std::string{limit->reason}};
        }
        return Failure{kind_of(result), said + std::string{trust_hint(result)} + unseen_in(transfer.url)};
    }
    if (transfer.head_open) {
        return Failure{ErrorKind::cut, "the server's reply ended inside its head"};
    }
    FetchedPage page;
    page.body = std::move(transfer.body);
    long status = 0;
    const char* scheme = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr &&
        std::string_view{scheme} != "FILE" && std::string_view{scheme} != "file" &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        page.http_status = status;
    }
    const char* final_url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
        page.final_url = final_url;
    }
    const char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        page.content_type = content_type;
    }
    return page;
}

FetchResult fetch_url(const std::string& url, const FetchLimits& limits, const TlsTrust& trust)
{
    if (auto refused = refused_before_transfer(url, limits)) {
        return std::move(*refused);
    }
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        exit_out_of_memory();
    }
    Transfer transfer;
    transfer.url = url;
    transfer.limits = limits;
    transfer.trust = trust;
    if (auto failure = prepare_transfer(handle.get(), transfer)) {
        return std::move(*failure);
    }
    for (long attempts = 1;; ++attempts) {
        const CURLcode result = curl_easy_perform(handle.get());
        if (!worth_retrying(result, transfer, attempts)) {
            return finish_transfer(handle.get(), result, transfer);
        }
        std::this_thread::sleep_for(retry_pause(attempts));
        reset_for_retry(transfer);
    }
}

std::optional<std::string> charset_of(const std::string& content_type)
{
    std::string folded;
    for (const char c : content_type) {
        folded += ascii_lower(c);
    }
    // The parameter, wherever it stands among the others: "text/html; charset=UTF-8".
    std::size_t at = 0;
    while ((at = folded.find("charset", at)) != std::string::npos) {
        const bool starts_parameter = at > 0 && (folded[at - 1] == ';' || folded[at - 1] == ' ' || folded[at - 1] == '\t');
        std::size_t value = at + 7;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        if (!starts_parameter || value >= folded.size() || folded[value] != '=') {
            at += 7;
            continue;
        }
        ++value;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        std::string_view name{content_type};
        name.remove_prefix(value);
        if (name.starts_with('"')) {
            name.remove_prefix(1);
            name = name.substr(0, name.find('"'));
        } else {
            name = name.substr(0, name.find_first_of("; \t"));
        }
        const bool token = !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '.' || c == ':' || c == '+';
        });
        if (!token) {
            return std::nullopt;
        }
        return std::string{name};
    }
    return std::nullopt;
}
