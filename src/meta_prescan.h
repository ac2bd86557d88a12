// The scan of a page's bytes for the charset it declares in a <meta> element, made in the way
// browsers scan a page's first bytes for one.
#pragma once

#include <optional>
#include <string_view>

#include "encoding_labels.h"

// The encoding that the first <meta charset="..."> or <meta http-equiv="content-type"
// content="...; charset=..."> of the page names with a known label, found by a scan of the bytes
// in the way browsers scan a page's start (comments skipped, attributes read properly, other
// tags passed over), here over the whole page. A meta that names UTF-16 means UTF-8, and one
// that names x-user-defined means windows-1252, as in browsers.
std::optional<Encoding> declared_encoding(std::string_view page);
