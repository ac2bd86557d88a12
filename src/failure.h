// Why a URL gave no report: its reason in words for people, and its kind for programs, so that a
// script can tell a failure worth a retry (a time-out) from one that is not (a refused scheme)
// without matching sentences.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archived_at.h"

enum class ErrorKind {
    dns,                 // the host's name could not be resolved
    connect,             // no connection could be made
    timeout,             // the transfer took longer than --timeout
    tls,                 // the TLS handshake or the server's certificate failed
    http2,               // the HTTP/2 connection or stream failed
    cut,                 // the reply broke off (inside its head, or its body short)
    bad_reply,           // a reply libcurl cannot take (an oversized header, an unknown encoding)
    too_many_redirects,  // more than 30 redirects
    too_large,           // the page grew past --max-page-size or the parser's limit
    too_much_memory,     // the page's parse and extraction needed more than --max-page-memory
    too_complex,         // the page's markup would cost the parser more work than its limit (parse_limits.h)
    scheme,              // a scheme kestrum does not fetch (or, in batch mode, file without --allow-file)
    refused_address,     // --public-only refused the address about to be connected
    not_a_file,          // a file:// URL that names no regular file
    bad_url,             // the URL cannot be read as one
    bad_record,          // a web archive's record that cannot be read as a page
    truncated,           // a web archive's record cut short, by its writer or by the file's end
    other,
};

// The kind as error lines spell it.
constexpr std::string_view name_of(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::dns: return "dns";
    case ErrorKind::connect: return "connect";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::http2: return "http2";
    case ErrorKind::cut: return "cut";
    case ErrorKind::bad_reply: return "bad_reply";
    case ErrorKind::too_many_redirects: return "too_many_redirects";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::too_much_memory: return "too_much_memory";
    case ErrorKind::too_complex: return "too_complex";
    case ErrorKind::scheme: return "scheme";
    case ErrorKind::refused_address: return "refused_address";
    case ErrorKind::not_a_file: return "not_a_file";
    case ErrorKind::bad_url: return "bad_url";
    case ErrorKind::bad_record: return "bad_record";
    case ErrorKind::truncated: return "truncated";
    case ErrorKind::other: return "other";
    }
    return "other";
}

struct Failure {
    ErrorKind kind = ErrorKind::other;
    std::string reason;
    // For a record read from a web archive: where it is, for its error line to tell with
    // --http-info, so that a damaged record can be found again.
    std::optional<ArchivedAt> archived{};
};
