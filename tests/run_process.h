// Runs a program as a user would and captures what it does: standard output and standard error
// as bytes, and its exit status.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    std::string terminal;    // what the terminal received (stderr_terminal, stdout_terminal)
    int status = -1;         // the exit status, or 128 + the signal that ended it
    long peak_rss_kib = 0;   // the most memory the program held at once
    bool timed_out = false;  // it was still running at the time limit and was killed
};

struct ProcessOptions {
    std::string stdin_bytes;  // fed to standard input through a pipe (else /dev/null, or stdin_path)
    std::string stdin_path;   // this file as standard input
    std::string stdout_path;  // standard output goes to this file instead of being captured
    bool close_stdout = false;  // standard output is left closed
    bool stdout_socket = false;  // standard output is a socket (one of a pair) rather than a pipe
    // Standard output is read up to this many bytes, then the pipe's reading end is closed.
    std::size_t stdout_limit = std::numeric_limits<std::size_t>::max();
    // Standard error, standard output or both are a terminal: one pseudo-terminal, whose output
    // is captured as `terminal`.
    bool stderr_terminal = false;
    bool stdout_terminal = false;
    // Standard output is a pipe left unread until it is full; then `signal` is sent, and the pipe
    // is read again at once (resume_after_signal), or only once the program has ended (a reader
    // that has stalled).
    bool signal_when_stdout_full = false;
    bool resume_after_signal = false;
    // Sends `signal` to the program after this long.
    std::optional<std::chrono::milliseconds> signal_after;
    // Sends `signal` once this many lines have come out on (captured) standard output.
    std::optional<std::size_t> signal_after_lines;
    int signal = SIGTERM;
    // A program still running after this long is killed (turning a hang into a failure).
    std::chrono::seconds time_limit{120};
};

// Runs `program` with the argument vector `argv` (argv[0] included; it may be empty).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options);
// The same, with standard output going to `stdout_path` when it is given.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& stdout_path = {});

// Runs the kestrum binary under test as "kestrum ARGS...".
ProcessResult run_kestrum(const std::vector<std::string>& args, const ProcessOptions& options);
ProcessResult run_kestrum(const std::vector<std::string>& args, const std::string& stdout_path = {});

// The reason kestrum gives on standard error for a failed download, when `err` is exactly its two
// lines: "Failed to fetch URL: <url>", then a reason of one non-empty line. The empty text when
// `err` is anything else.
std::string fetch_failure_reason(const std::string& err, const std::string& url);
