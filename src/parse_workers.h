// The parse workers of batch mode: threads that each take a finished download, parse it, extract
// and render its report, or render its error line, and hand the line to the writer.
#pragma once

#include <cstddef>
#include <string>

#include <curl/curl.h>

#include "arguments.h"
#include "fetch.h"
#include "line_writer.h"
#include "queue.h"

// How many threads parse the pages on `cores` cores: one core is left to the transfer loop,
// which decrypts and hands over every body, so that workers crowding it out never leave
// themselves idle. On two cores or fewer the parse needs them all; the loop runs between pages.
unsigned parse_workers(unsigned cores) noexcept;

namespace batch {

// A URL whose transfer is over: its page, or the failure that is its line.
struct Fetched {
    std::size_t index = 0;
    std::string url;
    FetchResult result;
};

// One worker: makes the lines of what comes on `fetched` until that queue is finished, or until
// `lines` is closed. The loop waiting in `multi` is woken for every body taken, as one fewer
// waits.
void make_lines(Queue<Fetched>& fetched, Queue<Line>& lines, CURLM* multi, const Options& options);

}  // namespace batch
