// The writer of batch mode: a thread of its own puts the finished lines in list order (unless
// --unordered) and writes each whole to standard output, telling the transfer loop how many are
// out of its window.
#pragma once

#include <cstddef>
#include <string>

#include <curl/curl.h>

#include "batch_output.h"
#include "queue.h"

namespace batch {

struct Line {
    std::size_t index = 0;
    std::string text;
    bool failed = false;  // an error line
};

// The writer's word to the transfer loop: that many more lines are out of the window.
struct Written {
    std::size_t lines = 0;
    bool write_failed = false;
};

struct WriterOutcome {
    std::size_t done = 0;
    std::size_t failures = 0;
    bool write_failed = false;
    int error = 0;  // why the write failed
};

// Writes the lines as they come (in input order unless `ordered` is false) until the queue is
// finished, or until the output gives up on a line at a stop (`stop` readable). Each batch of
// lines written is said on `written`, and the loop waiting in `multi` woken for it.
void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, bool ordered, int stop,
                 Progress& progress, WriterOutcome& outcome);

}  // namespace batch
