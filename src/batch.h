// Batch mode: a list of URLs in, one line per URL out, the transfers run in parallel over one
// libcurl multi handle and the pages parsed on a pool of threads.
#pragma once

#include "arguments.h"

// Runs the whole list read from `input` (a file descriptor open for reading, closed by the
// caller; its lines as src/list.h reads them) and writes its lines to standard output. Returns
// the exit status: 0 every URL gave a report, 1 at least one gave an error line, 3 standard
// output could not be written. A SIGINT or SIGTERM ends the run with that signal, within two
// seconds even when standard output is blocked.
int run_batch(int input, const Options& options);

// Batch mode over the web archives the options name (--warc): one line per HTML page archived,
// in the order of the records, as run_batch writes them. Returns its exit status, 2 when a file
// could not be read or is no web archive (the others are read all the same).
int run_archives(const Options& options);
