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
// ASCII white space at the ends and tabs and line breaks inside are dropped, a backslash is read
// as a slash (as browsers do in http and https URLs) and blanks and the bytes no URL may hold as
// they are are written as %XX. std::nullopt when the base is not absolute or the result has no
// host where its scheme needs one.
std::optional<std::string> resolve_reference(std::string_view reference, std::string_view base);

// The reference resolved as above when the result is an http or https URL; std::nullopt for any
// other (javascript:, data:, mailto:, file:) and for an empty or blank reference.
std::optional<std::string> web_url(std::string_view reference, std::string_view base);

// The base URL of a page fetched from `final_url` (after redirects): its first <base href>
// resolved against `final_url`, when that gives a URL with a host or a file URL; else the final
// URL itself.
std::string page_base_url(std::optional<std::string_view> base_href, std::string_view final_url);

// Whether the URL is an absolute http or https URL with a host, the scheme in any case.
bool is_web_url(std::string_view url) noexcept;
