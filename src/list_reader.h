// The list reader of batch mode: a thread of its own reads the list a piece at a time and hands
// its URLs, numbered in list order, to the transfer loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "failure.h"
#include "queue.h"

namespace batch {

// A URL of the list, numbered from 0 in list order (lines without a URL are not counted). A
// line that cannot be a URL (one too long) carries the failure that is its line.
struct ListedUrl {
    std::size_t index = 0;
    std::string url;
    std::optional<Failure> failure;
};

// Reads the list a piece at a time and queues its URLs; stops at the end of the input, when
// `stop` becomes readable, or when the queue is closed. A read error is left in `error`. The
// transfer loop, waiting in `multi`, is woken when a URL comes to an empty queue and at the end.
void read_list(int input, int stop, Queue<ListedUrl>& urls, CURLM* multi, std::string& error);

}  // namespace batch
