// The archive reader of batch mode over web archives (--warc): a thread of its own reads and
// inflates the records of each file in turn and hands their pages, numbered in record order, to
// the parse workers as the transfer loop hands them its downloads.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "parse_workers.h"
#include "queue.h"
#include "warc_pages.h"

namespace batch {

// What the reader did, read by the run once the reader has ended (`done`).
struct WarcFeedOutcome {
    std::atomic<std::size_t> items{0};  // pages and damaged records handed on so far
    std::atomic<bool> done{false};      // every file read, or the queue closed
    WarcSkipCounts skips;
    std::size_t faults_without_uri = 0;  // damaged records with no target URI to give a line
    std::vector<std::string> errors;     // a file not opened, not a web archive, or not read on
};

// Reads the files in order ("-": standard input) and queues a Fetched item for each page and
// for each damaged record with a target URI: the page as a download from its target URI, the
// damage as that URI's failure, each with where its record is. `max_page_size` bounds a decoded payload. The run, waiting in
// `multi`, is woken at the end.
void read_archives(const std::vector<std::string>& files, std::size_t max_page_size, Queue<Fetched>& fetched,
                   CURLM* multi, WarcFeedOutcome& outcome);

// The line on standard error that sums up the records read past ("" when none were), e.g.
// "kestrum: read past 5 records: 3 request, 2 metadata".
std::string skip_summary(const WarcFeedOutcome& outcome);

}  // namespace batch
