// Links as absolute URLs: a reference from the page resolved against the page's base URL by the
// rules of RFC 3986 (section 5), as a browser follows it.
//
// Hosts are kept as the page writes them, an internationalised one in its own letters (only ASCII
// letters lower-cased): converting it to punycode would make the result depend on whether the
// libcurl at hand was built with an IDN library, and every HTTP client converts it when it
// connects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reference resolved against `base`, an absolute URL: the target URL with its scheme and host
// in lower case, dot segments removed, an empty http(s) path written as "/". Before resolving, the
// C0 controls and blanks at the ends and tabs and line breaks inside are dropped, as a browser's
// URL parser drops them, a backslash is read as a slash (as browsers do in http and https URLs)
// and blanks and the bytes no URL may hold as they are are written as %XX. std::nullopt when the
// base is not absolute, or the result is an http or https URL without a host a browser would
// reach: no host, a bracketed one that is no IPv6 address, a name holding a byte no host may hold
// (a blank, "<", "[" and the like), a number that is no IPv4 address ("http://1.2.3.256/"), or a
// port that is not digits up to 65535.
std::optional<std::string> resolve_reference(std::string_view reference, std::string_view base);

// The reference resolved as above when the result is an http or https URL; std::nullopt for any
// other (javascript:, data:, mailto:, file:) and for an empty or blank reference. What every
// member of a report that holds a web URL is made with.
std::optional<std::string> web_url(std::string_view reference, std::string_view base);

// A link of the page read from `page_url` (its final URL, after redirects), resolved against the
// page's base URL, for the members that hold the page's own links: its web URL; or, only when the
// page was itself read from a file URL, the file URL it leads to, as a saved page's links lead to
// the files beside it. A page fetched over http or https links to no file, whatever its base says.
std::optional<std::string> link_url(std::string_view reference, std::string_view base, std::string_view page_url);

// The base URL of a page fetched from `final_url` (after redirects): its first <base href>
// resolved against `final_url`, when that gives a URL with a host or a file URL; else the final
// URL itself.
std::string page_base_url(std::optional<std::string_view> base_href, std::string_view final_url);

// Whether the URL is an absolute http or https URL with a host, the scheme in any case.
bool is_web_url(std::string_view url) noexcept;
