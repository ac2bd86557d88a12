#include "url_resolution.h"

#include "ascii.h"
#include "text.h"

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

constexpr bool is_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Whether the text is a scheme: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) noexcept
{
    if (text.empty() || !is_letter(text.front())) {
        return false;
    }
    for (const char c : text) {
        if (!is_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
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

// The reference as a URL parser reads what an attribute holds: no white space at its ends, no
// tab or line break inside, a backslash a slash (in http and https URLs, and in references
// without a scheme, which take the base's), and every byte that cannot stand in a URL as it is
// (blanks, control bytes, quotes, angle brackets and the like) written as %XX. Bytes from 0x80 up
// stay: they are the UTF-8 of an internationalised URL.
std::string cleaned(std::string_view reference, bool slashes_from_backslashes)
{
    constexpr char hex[] = "0123456789ABCDEF";
    // Browsers strip C0 controls and blanks at both ends; ASCII white space covers what pages hold.
    reference = trim(reference, ascii_white_space);
    std::string out;
    out.reserve(reference.size());
    for (const char c : reference) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (c == '\\' && slashes_from_backslashes) {
            out += '/';
        } else if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                   c == '}' || c == '|' || c == '^' || c == '\\') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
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

// Whether an authority can be a host (with user and port): none of the characters a host may
// not hold, and a port of digits only.
bool is_plausible_authority(std::string_view authority) noexcept
{
    for (const char c : authority) {
        if (static_cast<unsigned char>(c) <= 0x20) {
            return false;
        }
    }
    const std::size_t at = authority.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    // A host holds no percent sign: here it stands for a blank or a byte no host may hold.
    if (host_port.find('%') != std::string_view::npos) {
        return false;
    }
    const std::size_t bracket = host_port.rfind(']');
    const std::size_t colon = host_port.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        for (const char c : host_port.substr(colon + 1)) {
            if (!is_digit(c)) {
                return false;
            }
        }
        host_port = host_port.substr(0, colon);
    }
    return !host_port.empty();
}

}  // namespace

std::optional<std::string> resolve_reference(std::string_view reference, std::string_view base_text)
{
    const Parts base = split(base_text);
    const Parts peek = split(trim(reference, ascii_white_space));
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
    if (needs_host && (!authority || !is_plausible_authority(*authority))) {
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

std::optional<std::string> web_url(std::string_view reference, std::string_view base)
{
    reference = trim(reference, ascii_white_space);
    if (reference.empty()) {
        return std::nullopt;
    }
    // Another scheme (a javascript:, data: or mailto: link) gives no web URL, whatever it holds.
    if (const Parts parts = split(reference); parts.scheme && !is_http_scheme(*parts.scheme)) {
        if (const Parts base_parts = split(base); !base_parts.scheme || !iequals(*parts.scheme, *base_parts.scheme)) {
            return std::nullopt;
        }
    }
    std::optional<std::string> resolved = resolve_reference(reference, base);
    // The scheme is written in lower case, and an http or https URL has a host, or none is made.
    if (!resolved || !(resolved->starts_with("http:") || resolved->starts_with("https:"))) {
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
    return parts.scheme && is_http_scheme(*parts.scheme) && parts.authority && is_plausible_authority(*parts.authority);
}
