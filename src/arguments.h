// The command line: what a run is asked to do, read from the argument vector.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "products.h"

struct Options {
    // One-URL mode: the URL. Batch mode: the file of URLs, "-" for standard input.
    std::optional<std::string> url;
    std::optional<std::string> input_file;

    ProductsMode products = ProductsMode::classic;
    bool http_info = false;  // three more members: http_status, final_url, content_type

    // Limits of one transfer; std::nullopt takes the mode's default.
    std::optional<long> timeout_seconds;           // 0 turns the limit off
    std::optional<std::size_t> max_page_size;      // bytes
    // Batch mode only.
    long parallel = 16;
    long parallel_host = 4;
    long retry = 0;
    bool unordered = false;
    bool progress = true;
};

enum class Action { run, help, version, usage_error };

struct CommandLine {
    Action action = Action::usage_error;
    Options options;
    std::string program = "kestrum";  // the name the program was run by, for messages
    std::string error;                // for a usage error: what was wrong, "" for a wrong count
};

CommandLine parse_command_line(int argc, const char* const* argv);

// The short usage text --help prints.
std::string help_text(std::string_view program);
