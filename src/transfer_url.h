// A transfer's URL as libcurl reads it, for what is decided before the transfer starts: which
// scheme it names, which file, which host.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "deleter.h"

using CurlUrl = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;

// The URL read as libcurl reads the URL of a transfer: a missing scheme guessed from the host
// name, as curl does, and a scheme libcurl does not fetch read all the same (the transfer says
// it is refused). Null when libcurl cannot read it: its transfer then fails in libcurl's words.
// Running out of memory ends the process, except in batch mode, where it gives null as well.
CurlUrl parsed_transfer_url(const std::string& url);

// One part of a parsed URL, std::nullopt when it has none; `flags` are curl_url_get's.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0);
