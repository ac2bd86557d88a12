// Where a page read from a web archive was found, for the report to tell (--http-info): enough
// to read its record again.
#pragma once

#include <cstdint>
#include <string>

struct ArchivedAt {
    std::string file;  // as the command line names it, "-" for standard input
    // The record's bytes: in the file, or for a record inside a longer gzip stream, in the
    // inflated stream (in_inflated_stream).
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool in_inflated_stream = false;
    std::string record_id;  // WARC-Record-ID
    std::string date;       // WARC-Date
};
