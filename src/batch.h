// Batch mode: a list of URLs in, one line per URL out, the transfers run in parallel over one
// libcurl multi handle and the pages parsed on a pool of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"

// What a line of the list holds: the URL exactly as written, less the carriage return that ends
// a line saved on Windows; std::nullopt for a line that holds no URL: a blank one (nothing but
// white space) or a comment (its first byte is '#').
std::optional<std::string_view> url_of_line(std::string_view line) noexcept;

// Runs the whole list read from `input` (a file descriptor open for reading, closed by the
// caller) and writes its lines to standard output. Returns the exit status: 0 every URL gave a
// report, 1 at least one gave an error line, 3 standard output could not be written. A SIGINT
// or SIGTERM ends the run with that signal once the lines written so far are whole.
int run_batch(int input, const Options& options);
