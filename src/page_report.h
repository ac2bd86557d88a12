// From a downloaded page to its report line: the one step that one-URL mode and batch mode
// share, so that a page's line is the same byte for byte whichever mode fetched it.
#pragma once

#include <string>
#include <variant>

#include "arguments.h"
#include "failure.h"
#include "fetch.h"

// A page's report line, newline included, or why the page gave none.
using PageLine = std::variant<std::string, Failure>;

// The page's report line: the page decoded from its charset (decode_page, the Content-Type's
// charset taken into account) and parsed once, every member extracted as the options ask, what
// the server said added with --http-info. A page whose text the parser cannot take (2 GiB or
// more) is a failure, and so is one whose markup would cost the parser more work than its limit
// (parse_limits.h), and one whose parse and extraction need more than --max-page-memory
// (counted on the calling thread, page_memory.h). In batch mode (-i or --warc), memory
// running out while the page is decoded, parsed, extracted or rendered is the page's failure as
// well (too_much_memory, "memory ran out ..."); in one-URL mode it ends the process with "Out of
// memory". Runs on any thread; the parsed tree lives and dies on the calling thread.
PageLine page_report_line(const std::string& url, FetchedPage page, const Options& options);
