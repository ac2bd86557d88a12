#include "fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <curl/curl.h>

#include "ascii.h"
#include "deleter.h"
#include "out_of_memory.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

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

// libcurl hands the body over chunk by chunk; any other return value than the chunk's length
// makes it end the transfer with a write error.
std::size_t write_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (length > transfer.limits.max_page_size - std::min(transfer.body.size(), transfer.limits.max_page_size)) {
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

// A bundle or a directory named replaces libcurl's defaults for both (the system's bundle and its
// directory), so that nothing but what the user named is trusted.
void set_trust(CURL* curl, const TlsTrust& trust)
{
    if (trust.cacert || trust.capath) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, trust.cacert ? trust.cacert->c_str() : nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, trust.capath ? trust.capath->c_str() : nullptr);
    }
    if (trust.insecure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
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

void prepare_transfer(CURL* curl, Transfer& transfer)
{
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
    // A list of URLs taken from the web must not make kestrum speak another protocol to a
    // machine inside the network, nor may a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    // Every encoding this libcurl decodes (gzip, deflate, brotli, zstd): the page arrives as sent.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrum/0.1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (transfer.limits.timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.limits.timeout.count()));
    }
    set_trust(curl, transfer.trust);
}

FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer)
{
    if (result == CURLE_OUT_OF_MEMORY) {
        exit_out_of_memory();
    }
    if (transfer.too_large) {
        return Failure{ErrorKind::too_large,
                       "the page is larger than " + std::to_string(transfer.limits.max_page_size) + " bytes"};
    }
    if (result != CURLE_OK) {
        const std::string said = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
        if (result == CURLE_UNSUPPORTED_PROTOCOL) {
            return Failure{ErrorKind::scheme, refused_scheme(curl, said)};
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
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        exit_out_of_memory();
    }
    Transfer transfer;
    transfer.url = url;
    transfer.limits = limits;
    transfer.trust = trust;
    prepare_transfer(handle.get(), transfer);
    return finish_transfer(handle.get(), curl_easy_perform(handle.get()), transfer);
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
