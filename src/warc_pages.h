// From an archive's records to its pages: a response record's HTTP head read and its payload
// decoded from the codings the server applied, a resource record holding HTML taken as it is;
// every other record passed over for a reason that can be counted, and a damaged record turned
// into the fault its error line tells of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "warc_reader.h"

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponseHead {
    long status = 0;
    std::vector<HttpHeader> headers;
    std::size_t length = 0;  // of the head, its empty line included: the payload starts here
    bool whole = false;      // its empty line is there: a head cut short may end inside a field
};

// The HTTP response head at the start of `block` ("HTTP/1.1 200 OK", header lines, an empty
// line; lines may end with a bare line feed); nullopt when the block starts with none. Interim
// 1xx responses before the final one are passed over (length counts them too).
std::optional<HttpResponseHead> read_http_head(std::string_view block);

// The value of the header (name in any case), nullopt when it is not there; of a header given
// more than once, the last, as libcurl reports a fetched page's Content-Type.
std::optional<std::string_view> header_value(const HttpResponseHead& head, std::string_view name);

// Whether a Content-Type names HTML: text/html or application/xhtml+xml, parameters aside.
bool names_html(std::string_view content_type);

// Whether bytes with no Content-Type look like HTML as browsers sniff it: after white space, one
// of the tags that start HTML documents, or a comment.
bool looks_like_html(std::string_view bytes);

// Why a record gives no page.
enum class WarcSkip : std::uint8_t {
    warcinfo,
    request,
    metadata,
    revisit,       // the page is in an earlier record
    conversion,
    continuation,
    other_type,    // a WARC-Type there is no use for, or none
    not_http,      // a response that holds no HTTP response (dns: and the like)
    redirect,      // a 3xx with a Location: the record of where it leads follows
    not_html,
};
inline constexpr std::size_t warc_skip_count = 10;

// The name a skip is counted under ("revisit", "not_html" ...).
std::string_view skip_name(WarcSkip skip);

// Where a record is, for the caller to tell with its page or its fault.
struct WarcPlace {
    std::string record_id;
    std::string date;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool offsets_in_inflated_stream = false;
};

// A page as if fetched from its target URI.
struct WarcPage {
    std::string target_uri;
    std::string body;                         // the payload, decoded
    std::optional<long> http_status;          // none for a resource record
    std::optional<std::string> content_type;  // the archived response's, or the resource's
    std::optional<std::string> charset;       // the label content_type names, when it names one
    WarcPlace place;
};

// A record that should have been a page and cannot be read as one.
struct WarcRecordFault {
    WarcFault fault = WarcFault::bad_record;  // never none
    std::string target_uri;                   // empty when the record has none
    std::string problem;
    WarcPlace place;
};

using WarcItem = std::variant<WarcPage, WarcRecordFault, WarcSkip>;

// What the record gives; `max_page_size` bounds the decoded payload (a larger one is too_large).
WarcItem page_of_record(WarcRecord record, std::size_t max_page_size);

// Skips counted by reason, for the summary at the end of a run.
struct WarcSkipCounts {
    std::array<std::size_t, warc_skip_count> counts{};
    void add(WarcSkip skip) { ++counts[static_cast<std::size_t>(skip)]; }
    std::size_t of(WarcSkip skip) const { return counts[static_cast<std::size_t>(skip)]; }
};

using WarcNext = std::variant<WarcPage, WarcRecordFault, WarcEnd>;

// The archive's next page or damaged record, the records passed over on the way counted in
// `skips`; or why the archive ended.
WarcNext next_page(WarcReader& reader, std::size_t max_page_size, WarcSkipCounts& skips);
