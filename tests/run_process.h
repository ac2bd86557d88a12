// Runs a program as a user would and captures what it does: standard output and standard error
// as bytes, and its exit status.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Runs `program` with the argument vector `argv` (argv[0] included; it may be empty). When
// `stdout_path` is given, standard output goes to that file instead of being captured.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& stdout_path = {});

// Runs the kestrum binary under test as "kestrum ARGS...".
ProcessResult run_kestrum(const std::vector<std::string>& args, const std::string& stdout_path = {});

// The reason kestrum gives on standard error for a failed download, when `err` is exactly its two
// lines: "Failed to fetch URL: <url>", then a reason of one non-empty line. The empty text when
// `err` is anything else.
std::string fetch_failure_reason(const std::string& err, const std::string& url);
