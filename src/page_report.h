// From a downloaded page to its report line: the one step that one-URL mode and batch mode
// share, so that a page's line is the same byte for byte whichever mode fetched it.
#pragma once

#include <string>

#include "arguments.h"
#include "fetch.h"

// The page's report line, newline included: the page decoded from its charset (decode_page, the
// Content-Type's charset taken into account) and parsed once, every member extracted as the
// options ask, what the server said added with --http-info. Runs on any thread; the parsed tree
// lives and dies on the calling thread.
std::string page_report_line(const std::string& url, FetchedPage page, const Options& options);
