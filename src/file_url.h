// The file URLs kestrum refuses before libcurl reads them.
#pragma once

#include <optional>

#include <curl/curl.h>

#include "failure.h"

struct FetchLimits;

// Why the file URL `parsed` is refused, when it is: with --public-only, in batch mode without
// --allow-file (as the limits say), or when it names no regular file. libcurl reads a file URL
// in one go, on the thread that runs every transfer: a FIFO without a writer, /dev/zero or a
// terminal would hold the whole run for good, and a directory reads as an empty page. The file
// is looked at (symbolic links followed) just before libcurl opens it; a missing one is left to
// libcurl, which says it could not open it.
std::optional<Failure> refused_file_url(CURLU* parsed, const FetchLimits& limits);
