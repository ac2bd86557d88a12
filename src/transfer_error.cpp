#include "transfer_error.h"

#include <string>
#include <string_view>

#include "ascii.h"
#include "curl_library.h"
#include "fetch.h"
#include "tls_trust.h"

namespace {

// What a URL holds that a terminal does not show: a control byte, most often the carriage return
// at the end of a line of a list saved on Windows.
std::string unseen_in(std::string_view url)
{
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte < 0x20 || byte == 0x7f) {
            std::string what = "a carriage return (\\r)";
            if (byte != '\r') {
                what = "the control byte \\x";
                append_hex_byte(what, byte, hex_digits_lower);
            }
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
// refused them for what they hold: past one of its limits, or broken. A server that sent one once
// sends it again. What libcurl says starts with `said`; `reason` replaces it where its words do
// not tell what happened.
struct RefusedReply {
    std::string_view said;
    std::string_view reason;  // empty: libcurl's words say it
};

constexpr RefusedReply replies_libcurl_refuses[] = {
    {"Too large response headers", ""},
    {"Out of memory in chunked-encoding", "a trailer of the chunked reply is longer than libcurl allows"},
    {"Illegal or missing hexadecimal sequence in chunked-encoding", ""},
};

const RefusedReply* refused_reply_of(CURLcode result, const Transfer& transfer) noexcept
{
    if (result != CURLE_RECV_ERROR) {
        return nullptr;
    }
    for (const RefusedReply& reply : replies_libcurl_refuses) {
        if (std::string_view{transfer.error}.starts_with(reply.said)) {
            return &reply;
        }
    }
    return nullptr;
}

}  // namespace

bool refused_by_libcurl(CURLcode result, const Transfer& transfer) noexcept
{
    return refused_reply_of(result, transfer) != nullptr;
}

std::optional<Failure> transfer_failure(CURL* curl, CURLcode result, const Transfer& transfer)
{
    if (result == CURLE_OUT_OF_MEMORY) {
        // In batch mode libcurl's hooks hand it a refused allocation (curl_library.h); one
        // refused while the transfer ran says that memory, not the reply, is what failed.
        if (libcurl_refused_allocations() > transfer.libcurl_refusals_before) {
            return memory_ran_out_in_transfer();
        }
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
        if (const RefusedReply* refused = refused_reply_of(result, transfer)) {
            return Failure{ErrorKind::bad_reply, refused->reason.empty() ? said : std::string{refused->reason}};
        }
        return Failure{kind_of(result), said + std::string{untrusted_certificate_hint(result)} + unseen_in(transfer.url)};
    }
    if (transfer.head_open) {
        return Failure{ErrorKind::cut, "the server's reply ended inside its head"};
    }
    if (cut_short(transfer.gzip_end)) {
        return Failure{ErrorKind::cut, "the connection closed inside the gzip-encoded body, before its end"};
    }
    return std::nullopt;
}
