// The writer of batch mode: a thread of its own puts the finished lines in list order (unless
// --unordered), holding those made before their turn (src/held_lines.h), and writes each whole to
// standard output, telling the transfer loop how many it has taken and how many it has written.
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

// The writer's word to the transfer loop, one for every line it takes.
struct Written {
    std::size_t taken = 0;  // lines taken from the workers: their work is over
    std::size_t lines = 0;  // lines written: they wait no more
    bool write_failed = false;
    bool spill_failed = false;  // from now on lines past the memory bound stay in memory
};

// What the held lines did (src/held_lines.h).
struct HeldStats {
    std::size_t most_held = 0;  // lines waiting for their turn at once, at most
    std::size_t spilled = 0;    // lines that went through the temporary file
    int spill_error = 0;        // why the file could not be made or written, 0 when it could
    int read_error = 0;         // why a line could not be read back, 0 when every one was
};

struct WriterOutcome {
    std::size_t done = 0;
    std::size_t failures = 0;
    bool write_failed = false;
    bool read_back_failed = false;  // the failure was a held line's, not standard output's
    int error = 0;                  // why the write failed
    HeldStats held;
};

struct WriterSettings {
    bool ordered = true;
    std::size_t held_memory = 0;  // bytes of lines held in memory before the temporary file
    int stop = -1;                // readable once a stop signal is pending
};

// Writes the lines as they come (in input order unless `ordered` is false) until the queue is
// finished, or until the output gives up on a line at a stop. Every line taken is said on
// `written`, with the lines written by then, and the loop waiting in `multi` woken for it.
void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, const WriterSettings& settings,
                 Progress& progress, WriterOutcome& outcome);

}  // namespace batch
