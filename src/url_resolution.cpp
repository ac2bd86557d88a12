#include "url_resolution.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "ascii.h"

namespace {

// The five parts of a URI reference (RFC 3986, appendix B); a part the reference leaves out is
// std::nullopt, which is not the same as an empty one ("a?" has an empty query).
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Whether the text is a scheme: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) noexcept
{
    if (text.empty() || !is_ascii_letter(text.front())) {
        return false;
    }
    for (const char c : text) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

Parts split(std::string_view reference) noexcept
{
    Parts parts;
    if (const std::size_t colon = reference.find_first_of(":/?#");
        colon != std::string_view::npos && reference[colon] == ':' && is_scheme(reference.substr(0, colon))) {
        parts.scheme = reference.substr(0, colon);
        reference.remove_prefix(colon + 1);
    }
    if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos) {
        parts.fragment = reference.substr(hash + 1);
        reference = reference.substr(0, hash);
    }
    if (const std::size_t question = reference.find('?'); question != std::string_view::npos) {
        parts.query = reference.substr(question + 1);
        reference = reference.substr(0, question);
    }
    if (reference.starts_with("//")) {
        const std::size_t end = reference.find('/', 2);
        parts.authority = reference.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        reference = end == std::string_view::npos ? std::string_view{} : reference.substr(end);
    }
    parts.path = reference;
    return parts;
}

bool is_http_scheme(std::string_view scheme) noexcept
{
    return iequals(scheme, "http") || iequals(scheme, "https");
}

// What a URL parser strips from a reference's ends: C0 controls and blanks.
constexpr bool is_control_or_blank(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// What a URL parser drops wherever it stands: an attribute's value may be broken over lines.
constexpr bool is_tab_or_line_break(char c) noexcept
{
    return c == '\t' || c == '\n' || c == '\r';
}

// The reference as a URL parser first reads what an attribute holds: without the C0 controls and
// blanks at its ends (a control byte before "javascript:" hides no scheme), and without tabs and
// line breaks inside (nor does one inside a scheme). A view into the reference when nothing
// inside goes, else into `storage`.
std::string_view stripped(std::string_view reference, std::string& storage)
{
    while (!reference.empty() && is_control_or_blank(reference.front())) {
        reference.remove_prefix(1);
    }
    while (!reference.empty() && is_control_or_blank(reference.back())) {
        reference.remove_suffix(1);
    }
    if (std::ranges::none_of(reference, is_tab_or_line_break)) {
        return reference;
    }
    storage.clear();
    for (const char c : reference) {
        if (!is_tab_or_line_break(c)) {
            storage += c;
        }
    }
    return storage;
}

// The stripped reference with a backslash a slash (in http and https URLs, and in references
// without a scheme, which take the base's) and every byte that cannot stand in a URL as it is
// (blanks, control bytes, quotes, angle brackets and the like) written as %XX. Bytes from 0x80 up
// stay: they are the UTF-8 of an internationalised URL.
std::string cleaned(std::string_view reference, bool slashes_from_backslashes)
{
    std::string out;
    out.reserve(reference.size());
    for (const char c : reference) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && slashes_from_backslashes) {
            out += '/';
        } else if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                   c == '}' || c == '|' || c == '^' || c == '\\') {
            out += '%';
            append_hex_byte(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

// RFC 3986, 5.2.4: "." and ".." segments removed from a path.
std::string remove_dot_segments(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    const auto drop_last_segment = [&output] {
        const std::size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            const std::string_view segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// RFC 3986, 5.2.3: a relative path appended to the base path's directory.
std::string merge_paths(const Parts& base, std::string_view path)
{
    if (base.authority && base.path.empty()) {
        return "/" + std::string{path};
    }
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string{path};
    }
    return std::string{base.path.substr(0, slash + 1)} + std::string{path};
}

void append_lowered(std::string& out, std::string_view text)
{
    for (const char c : text) {
        out += ascii_lower(c);
    }
}

// The bytes a URL parser allows in no host name, besides C0 controls and blanks. A percent sign
// stands here for a byte the reference held that no URL may hold as it is.
constexpr std::string_view forbidden_host_bytes = "#%/:<>?@[\\]^|\x7F";

// A port: digits up to 65535, or none (the scheme's own).
bool is_port(std::string_view digits) noexcept
{
    unsigned value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

// One dot-separated part of a numeric host as a URL parser reads it: hexadecimal after "0x",
// octal after a leading 0, else decimal; std::nullopt when it is no number. Values above 2^32
// stay above it, out of range of any part.
std::optional<std::uint64_t> ipv4_number(std::string_view part) noexcept
{
    if (part.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    constexpr std::uint64_t beyond = std::uint64_t{1} << 32;
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
            return std::nullopt;
        }
        value = std::min(value * radix + static_cast<unsigned>(digit), beyond);
    }
    return value;
}

// Whether a host name whose last label is a number (as "10.0.0.1", "0x7f.1" or "4294967296" end)
// is an IPv4 address as a URL parser reads one: up to four numbers, each but the last below 256,
// the last filling the bytes left. A URL parser reads any other such name as no host.
bool is_ipv4_or_no_number(std::string_view host) noexcept
{
    if (host.ends_with('.')) {
        host.remove_suffix(1);  // the empty label a final dot leaves
    }
    const std::size_t last_dot = host.rfind('.');
    const std::string_view last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
    if ((last.empty() || !std::ranges::all_of(last, is_ascii_digit)) && !ipv4_number(last)) {
        return true;  // a name
    }
    const auto labels = static_cast<std::size_t>(std::ranges::count(host, '.')) + 1;
    if (labels > 4) {
        return false;
    }
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        const std::optional<std::uint64_t> number =
            ipv4_number(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        const std::uint64_t limit = dot != std::string_view::npos ? 256 : std::uint64_t{1} << (8 * (5 - labels));
        if (!number || *number >= limit) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// Whether an http or https URL's authority names a host as a URL parser reads one: user
// information up to its last "@", as written; then a bracketed IPv6 address, or a name without
// the bytes no host may hold (an IPv4 address when it ends in a number); then a port, or none.
bool is_valid_authority(std::string_view authority) noexcept
{
    if (std::ranges::any_of(authority, is_control_or_blank)) {
        return false;
    }
    const std::size_t at = authority.rfind('@');
    const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // inet_pton reads the address as a URL parser does (groups of up to four hexadecimal
        // digits, one "::", a dotted IPv4 address last, no zone); no IPv6 address fills the
        // buffer, which keeps the check free of allocations.
        const std::string_view address = host_port.substr(1, close - 1);
        std::array<char, 64> text{};
        if (address.size() >= text.size()) {
            return false;
        }
        std::ranges::copy(address, text.begin());
        in6_addr parsed{};
        const std::string_view rest = host_port.substr(close + 1);
        return ::inet_pton(AF_INET6, text.data(), &parsed) == 1 && (rest.empty() || rest.front() == ':') &&
               is_port(rest.empty() ? rest : rest.substr(1));
    }
    const std::size_t colon = host_port.find(':');
    const std::string_view host = host_port.substr(0, colon);
    if (host.empty() || (colon != std::string_view::npos && !is_port(host_port.substr(colon + 1)))) {
        return false;
    }
    if (host.find_first_of(forbidden_host_bytes) != std::string_view::npos) {
        return false;
    }
    return is_ipv4_or_no_number(host);
}

// resolve_reference of a reference stripped already.
std::optional<std::string> resolve_stripped(std::string_view reference, std::string_view base_text)
{
    const Parts base = split(base_text);
    const Parts peek = split(reference);
    if (!base.scheme && !peek.scheme) {
        return std::nullopt;  // a relative reference needs an absolute base
    }
    const std::string_view base_scheme = base.scheme.value_or("");
    const bool takes_base_scheme = !peek.scheme || iequals(*peek.scheme, base_scheme);
    const bool web = is_http_scheme(takes_base_scheme ? base_scheme : *peek.scheme);
    const std::string text = cleaned(reference, web);
    Parts ref = split(text);
    // Browsers read a reference with the base's own scheme and no authority as relative ("http:a"
    // on an http page), as RFC 3986 allows for backward compatibility (5.2.2).
    if (ref.scheme && base.scheme && iequals(*ref.scheme, *base.scheme) && !ref.authority) {
        ref.scheme.reset();
    }

    // The parts are views into `text` and `base_text`, copied once into the target.
    std::string_view scheme;
    std::optional<std::string_view> authority;
    std::string path;
    std::optional<std::string_view> query;
    if (ref.scheme) {
        scheme = *ref.scheme;
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
        query = ref.query;
    } else {
        scheme = base_scheme;
        if (ref.authority) {
            authority = ref.authority;
            path = remove_dot_segments(ref.path);
            query = ref.query;
        } else {
            authority = base.authority;
            if (ref.path.empty()) {
                path = std::string{base.path};
                query = ref.query ? ref.query : base.query;
            } else {
                path = remove_dot_segments(ref.path.front() == '/' ? std::string{ref.path} : merge_paths(base, ref.path));
                query = ref.query;
            }
        }
    }
    const bool needs_host = is_http_scheme(scheme);
    if (needs_host && (!authority || !is_valid_authority(*authority))) {
        return std::nullopt;
    }
    std::string target;
    target.reserve(scheme.size() + 3 + (authority ? authority->size() : 0) + path.size() + 2 +
                   (query ? query->size() : 0) + (ref.fragment ? ref.fragment->size() : 0));
    append_lowered(target, scheme);
    target += ':';
    if (authority) {
        target += "//";
        // The host in lower case (ASCII letters only), user information as written.
        const std::size_t at = authority->rfind('@');
        const std::size_t host = at == std::string_view::npos ? 0 : at + 1;
        target += authority->substr(0, host);
        append_lowered(target, authority->substr(host));
    }
    if (needs_host && path.empty()) {
        path = "/";
    }
    target += path;
    if (query) {
        target += '?';
        target += *query;
    }
    if (ref.fragment) {
        target += '#';
        target += *ref.fragment;
    }
    return target;
}

// web_url of a reference stripped already.
std::optional<std::string> stripped_web_url(std::string_view reference, std::string_view base)
{
    if (reference.empty()) {
        return std::nullopt;
    }
    // Another scheme (a javascript:, data: or mailto: link) gives no web URL, whatever it holds.
    if (const Parts parts = split(reference); parts.scheme && !is_http_scheme(*parts.scheme)) {
        if (const Parts base_parts = split(base); !base_parts.scheme || !iequals(*parts.scheme, *base_parts.scheme)) {
            return std::nullopt;
        }
    }
    std::optional<std::string> resolved = resolve_stripped(reference, base);
    // The scheme is written in lower case, and an http or https URL has a host, or none is made.
    if (!resolved || !(resolved->starts_with("http:") || resolved->starts_with("https:"))) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace

std::optional<std::string> resolve_reference(std::string_view reference, std::string_view base)
{
    std::string storage;
    return resolve_stripped(stripped(reference, storage), base);
}

std::optional<std::string> web_url(std::string_view reference, std::string_view base)
{
    std::string storage;
    return stripped_web_url(stripped(reference, storage), base);
}

std::optional<std::string> link_url(std::string_view reference, std::string_view base, std::string_view page_url)
{
    std::string storage;
    reference = stripped(reference, storage);
    if (std::optional<std::string> web = stripped_web_url(reference, base)) {
        return web;
    }
    // Only a page read from a file URL links to files: a web page's links never lead to the
    // reader's own files, whatever its base says.
    if (reference.empty() || !iequals(split(page_url).scheme.value_or(""), "file")) {
        return std::nullopt;
    }
    std::optional<std::string> resolved = resolve_stripped(reference, base);
    if (!resolved || !resolved->starts_with("file:")) {
        return std::nullopt;
    }
    return resolved;
}

std::string page_base_url(std::optional<std::string_view> base_href, std::string_view final_url)
{
    if (base_href) {
        if (std::optional<std::string> resolved = resolve_reference(*base_href, final_url)) {
            const Parts parts = split(*resolved);
            if (parts.authority || iequals(parts.scheme.value_or(""), "file")) {
                return std::move(*resolved);
            }
        }
    }
    return std::string{final_url};
}

bool is_web_url(std::string_view url) noexcept
{
    const Parts parts = split(url);
    return parts.scheme && is_http_scheme(*parts.scheme) && parts.authority && is_valid_authority(*parts.authority);
}
