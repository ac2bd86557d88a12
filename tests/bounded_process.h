// Runs a program with bounds set from outside: variables added to its environment, a limit on
// its address space, and a time limit after which it is killed. Safe to call from several
// threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BoundedRun {
    std::vector<std::string> argv;         // argv[0] included
    std::vector<std::string> environment;  // "NAME=value" each, set on top of the test's own
    // RLIMIT_AS of the child in bytes, set between fork and exec, so that it holds from the
    // first mapping the dynamic loader makes.
    std::optional<std::uint64_t> address_space_limit;
    std::chrono::milliseconds time_limit{5000};
    // RLIMIT_FSIZE of the child in bytes: the largest file it may write.
    std::optional<std::uint64_t> file_size_limit{};
};

struct BoundedResult {
    std::string out;
    std::string err;
    int status = -1;         // the exit status, or 128 + the signal that ended the program
    bool timed_out = false;  // killed for running past its time limit
};

BoundedResult run_bounded(const std::string& program, const BoundedRun& run);

// What the run did, for a failure message: status, whether it was killed, and the start of
// both outputs.
std::string describe(const BoundedResult& result);
