/*
 * Picks the HTML pages out of a web archive's records. next_page reads records until
 * page_of_record yields a page or a fault, and counts the others by the reason they were passed
 * over. A response is parsed as an HTTP message whose body is unchunked and decompressed, while a
 * resource's block is the body itself. The record is consumed on the way: its strings are moved
 * into the result, so checks that need a field must come before the move.
 */
#include "warc_pages.h"

#include "ascii.h"
#include "http_charset.h"
#include "payload_decoding.h"
#include "text.h"

namespace {

// The byte order mark and the white space browsers pass over before sniffing a body's start.
constexpr std::string_view sniffed_white_space = "\t\n\f\r ";

// The starts of a body that browsers sniff as HTML (the tags that begin HTML documents, each
// followed by a blank or ">"); a comment counts whatever follows it.
constexpr std::string_view html_starts[] = {
    "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
    "<a", "<style", "<title", "<b", "<body", "<br", "<p",
};

// skip_name indexes this table by the value of WarcSkip, so the names must keep the order of its
// enumerators.
constexpr std::string_view skip_names[warc_skip_count] = {
    "warcinfo", "request", "metadata", "revisit", "conversion", "continuation",
    "other_type", "not_http", "redirect", "not_html",
};

// The record types that never hold a page, and what they count as.
struct TypeSkip {
    std::string_view type;
    WarcSkip skip;
};
constexpr TypeSkip type_skips[] = {
    {"warcinfo", WarcSkip::warcinfo},     {"request", WarcSkip::request},
    {"metadata", WarcSkip::metadata},     {"revisit", WarcSkip::revisit},
    {"conversion", WarcSkip::conversion}, {"continuation", WarcSkip::continuation},
};

// The next line of `text` from `at` without its line break; `at` moves past it. nullopt at the end.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at)
{
    // A last line without a line break is still returned, and a line break at the very end adds no
    // empty line: "a\r\nb" gives "a", then "b", then nullopt.
    if (at >= text.size()) {
        return std::nullopt;
    }
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return trim_end(line, "\r");
}

// One head from `at`: its status line and header lines, up to the empty line or the block's end.
std::optional<HttpResponseHead> read_one_head(std::string_view block, std::size_t at)
{
    std::optional<std::string_view> status_line = next_line(block, at);
    // "HTTP/1.1 200 OK", "HTTP/1.0 404", "HTTP/2 200".
    if (!status_line || !istarts_with(*status_line, "HTTP/")) {
        return std::nullopt;
    }
    const std::size_t space = status_line->find(' ');
    // For "HTTP/1.1 200 OK" the first blank is at 8, and the three characters after it are "200".
    // Fewer than three, or one that is no digit, means there is no head.
    const std::string_view code = space == std::string_view::npos ? std::string_view{} : trim_start(status_line->substr(space + 1), " ").substr(0, 3);
    if (code.size() != 3 || !std::ranges::all_of(code, is_ascii_digit)) {
        return std::nullopt;
    }
    HttpResponseHead head;
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    while (const std::optional<std::string_view> line = next_line(block, at)) {
        if (line->empty()) {
            // `whole` is set only by the empty line that ends a head. If the block ends first, the
            // headers read so far are returned with it unset, and response_page decides whether
            // that is enough.
            head.whole = true;
            break;
        }
        // A line that starts with a blank or tab continues the header before it (the old folded
        // form) and is joined to it by one blank.
        if ((line->front() == ' ' || line->front() == '\t') && !head.headers.empty()) {
            head.headers.back().value += ' ';
            head.headers.back().value += trim(*line, blanks_and_tabs);
            continue;
        }
        const std::size_t colon = line->find(':');
        if (colon != std::string_view::npos) {
            head.headers.push_back({std::string{trim(line->substr(0, colon), blanks_and_tabs)},
                                    std::string{trim(line->substr(colon + 1), blanks_and_tabs)}});
        }
    }
    // The length is counted from the start of the block, not from where this head began, so it is
    // both where a next head starts and how much to cut off before the payload.
    head.length = at;
    return head;
}

WarcPlace place_of(const WarcRecord& record)
{
    return {record.record_id, record.date, record.offset, record.length, record.offsets_in_inflated_stream};
}

// Moves the target URI out of the record but copies its place, so the record must not be used for
// a page afterwards.
WarcRecordFault fault_of(WarcRecord& record, WarcFault fault, std::string problem)
{
    return {fault, std::move(record.target_uri), std::move(problem), place_of(record)};
}

WarcRecordFault fault_of(WarcRecord& record)
{
    return fault_of(record, record.fault, std::move(record.problem));
}

// A header with a blank value counts as missing, so that the body's start decides instead.
std::optional<std::string> present(std::optional<std::string_view> value)
{
    return value && !trim(*value, blanks_and_tabs).empty() ? std::optional<std::string>{*value} : std::nullopt;
}

WarcPage page_from(WarcRecord& record, std::string body, std::optional<long> status, std::optional<std::string> content_type)
{
    // The charset is read before content_type is moved into the page.
    std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
    return {std::move(record.target_uri), std::move(body), status, std::move(content_type), std::move(charset), place_of(record)};
}

// The order of the checks decides how a damaged record is counted. One whose head shows it was no
// page, such as an image or a redirect, is a skip; damage becomes a fault only where a page may
// have been lost. The payload is touched after that.
WarcItem response_page(WarcRecord& record, std::size_t max_page_size)
{
    const std::optional<HttpResponseHead> head = read_http_head(record.block);
    if (!head) {
        // Without a readable head, damage is the likelier cause and is reported first; an
        // undamaged block that does not start with "HTTP/" is simply no HTTP response.
        if (record.fault != WarcFault::none) {
            return fault_of(record);
        }
        if (istarts_with(record.block, "HTTP/")) {
            return fault_of(record, WarcFault::bad_record, "a response whose HTTP head cannot be read");
        }
        return WarcSkip::not_http;
    }
    // A damaged record's head cut short may have lost its Content-Type or the end of it.
    if (record.fault != WarcFault::none && !head->whole) {
        return fault_of(record);
    }
    std::optional<std::string> content_type = present(header_value(*head, "Content-Type"));
    if (content_type && !names_html(*content_type)) {
        return WarcSkip::not_html;
    }
    // A 3xx answer without a Location leads nowhere, so its body is still taken as a possible
    // page.
    if (head->status >= 300 && head->status < 400 && header_value(*head, "Location")) {
        return WarcSkip::redirect;
    }
    if (record.fault != WarcFault::none) {
        return fault_of(record);
    }
    // The head's values are strings of its own, so the views that header_value returns below stay
    // valid when the block is moved and cut.
    std::string payload = std::move(record.block);
    payload.erase(0, head->length);
    const std::optional<std::string_view> transfer_encoding = header_value(*head, "Transfer-Encoding");
    // Chunking wraps the bytes that Content-Encoding has coded, so it must come off first. When
    // the payload cannot be read as chunks, it is kept as it stands.
    if (transfer_encoding && icontains(*transfer_encoding, "chunked")) {
        DecodedBody joined = unchunked(payload, max_page_size);
        if (joined.result == Decoding::too_large) {
            return fault_of(record, WarcFault::too_large, "a payload larger than the page size limit");
        }
        if (joined.result == Decoding::decoded) {
            payload = std::move(joined.bytes);
        }
    }
    if (const std::optional<std::string_view> coding = header_value(*head, "Content-Encoding")) {
        // The payload is moved into the call, so the bytes returned replace it for any result
        // other than too_large.
        DecodedBody decoded = content_decoded_all(std::move(payload), *coding, max_page_size);
        if (decoded.result == Decoding::too_large) {
            return fault_of(record, WarcFault::too_large, "a payload larger than the page size limit");
        }
        payload = std::move(decoded.bytes);
    }
    // Covers a body that went through neither decoder, whose size nothing has checked yet. A
    // payload of exactly max_page_size passes.
    if (payload.size() > max_page_size) {
        return fault_of(record, WarcFault::too_large, "a payload larger than the page size limit");
    }
    // The sniffing has to wait for the decoding, as a compressed body does not start with a tag.
    if (!content_type && !looks_like_html(payload)) {
        return WarcSkip::not_html;
    }
    return page_from(record, std::move(payload), head->status, std::move(content_type));
}

WarcItem resource_page(WarcRecord& record, std::size_t max_page_size)
{
    std::optional<std::string> content_type = present(record.content_type);
    if (content_type && !names_html(*content_type)) {
        return WarcSkip::not_html;
    }
    if (record.fault != WarcFault::none) {
        return fault_of(record);
    }
    // Sniffed before the size is checked, so a large untyped file that is not HTML is a skip and
    // not a too_large fault. The page gets no status, as no HTTP answer is read here.
    if (!content_type && !looks_like_html(record.block)) {
        return WarcSkip::not_html;
    }
    if (record.block.size() > max_page_size) {
        return fault_of(record, WarcFault::too_large, "a payload larger than the page size limit");
    }
    std::string body = std::move(record.block);
    return page_from(record, std::move(body), std::nullopt, std::move(content_type));
}

}  // namespace

std::optional<HttpResponseHead> read_http_head(std::string_view block)
{
    std::optional<HttpResponseHead> head = read_one_head(block, 0);
    // "100 Continue" and the other interim answers come before the final one; a server sends
    // only a handful, so a few are passed over at most.
    for (int interim = 0; head && head->status < 200 && interim < 8; ++interim) {
        std::optional<HttpResponseHead> next = read_one_head(block, head->length);
        if (!next) {
            break;
        }
        head = std::move(next);
    }
    return head;
}

std::optional<std::string_view> header_value(const HttpResponseHead& head, std::string_view name)
{
    // Searched from the end, so the last of several headers with the same name wins. The view
    // points into `head` and must not outlive it.
    for (auto header = head.headers.rbegin(); header != head.headers.rend(); ++header) {
        if (iequals(header->name, name)) {
            return header->value;
        }
    }
    return std::nullopt;
}

bool names_html(std::string_view content_type)
{
    // "text/html; charset=utf-8" is cut to "text/html"; without a ";" find gives npos and the
    // whole value is kept.
    const std::string_view type = trim(content_type.substr(0, content_type.find(';')), blanks_and_tabs);
    return iequals(type, "text/html") || iequals(type, "application/xhtml+xml");
}

bool looks_like_html(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    bytes = trim_start(bytes, sniffed_white_space);
    if (bytes.starts_with("<!--")) {
        return true;
    }
    for (const std::string_view start : html_starts) {
        // The byte after the tag must exist, hence > and not >=. It also keeps short names apart:
        // "<br>" does not match "<b", and matches "<br" later in the list.
        if (bytes.size() > start.size() && istarts_with(bytes, start) &&
            (bytes[start.size()] == ' ' || bytes[start.size()] == '>')) {
            return true;
        }
    }
    return false;
}

std::string_view skip_name(WarcSkip skip)
{
    return skip_names[static_cast<std::size_t>(skip)];
}

WarcItem page_of_record(WarcRecord record, std::size_t max_page_size)
{
    // These types return before the fault is looked at, so a damaged request or metadata record is
    // a skip, not a fault.
    for (const TypeSkip& type_skip : type_skips) {
        if (iequals(record.type, type_skip.type)) {
            return type_skip.skip;
        }
    }
    if (iequals(record.type, "response")) {
        return response_page(record, max_page_size);
    }
    if (iequals(record.type, "resource")) {
        return resource_page(record, max_page_size);
    }
    // A damaged head may have lost its type; the fault is the record's either way.
    if (record.fault != WarcFault::none) {
        return fault_of(record);
    }
    return WarcSkip::other_type;
}

WarcNext next_page(WarcReader& reader, std::size_t max_page_size, WarcSkipCounts& skips)
{
    // Records passed over do not end the loop, so one call may read many of them. The end is
    // returned as the reader gives it, a read error included.
    for (;;) {
        WarcRead read = next_record(reader);
        if (const WarcEnd* end = std::get_if<WarcEnd>(&read)) {
            return *end;
        }
        WarcItem item = page_of_record(std::move(std::get<WarcRecord>(read)), max_page_size);
        if (WarcPage* page = std::get_if<WarcPage>(&item)) {
            return std::move(*page);
        }
        if (WarcRecordFault* fault = std::get_if<WarcRecordFault>(&item)) {
            return std::move(*fault);
        }
        skips.add(std::get<WarcSkip>(item));
    }
}
