// The command line: what a run is asked to do, read from the argument vector.
//
// Options take their values as curl, wget and jq users type them: `--name VALUE`,
// `--name=VALUE`, and for short ones `-x VALUE` or `-xVALUE`. A flag given a value
// (`--http-info=yes`) is a usage error, as is an option of batch mode without -i or --warc, or
// an option of the network with --warc.
#pragma once

#include <chrono>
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
    // --warc: the web archives whose pages are reported ("-" for standard input), in this order.
    std::vector<std::string> warc_files;

    // What the report holds beyond its seven members' defaults.
    ProductsMode products = ProductsMode::classic;
    bool preview = false;    // a "preview" member: the page as a link preview shows it
    bool product = false;    // a "product" member: the one product the page describes
    bool http_info = false;  // three more members: http_status, final_url and content_type

    // Limits of one page; std::nullopt takes the mode's default.
    std::optional<std::chrono::milliseconds> timeout;  // connect plus transfer; 0 turns it off
    std::optional<std::size_t> max_page_size;          // decoded bytes of the body
    std::optional<std::size_t> max_page_memory;        // bytes the parse and extraction may use
    long retry = 0;  // tries more for a transfer that could not connect, timed out or was cut

    // Where kestrum may go, and whom it trusts there.
    bool public_only = false;  // refuse loopback, private, link-local and other non-public addresses
    std::optional<std::string> cacert;  // a PEM bundle of the certificates to trust
    std::optional<std::string> capath;  // a directory of them
    bool insecure = false;              // no check of the server's certificate at all

    // Batch mode only.
    long parallel = 16;
    long parallel_host = 4;
    bool unordered = false;
    bool progress = true;
    bool allow_file = false;  // file:// URLs in the list are read
};

enum class Action { run, help, version, usage_error };

struct CommandLine {
    Action action = Action::usage_error;
    Options options;
    std::string program = "kestrum";  // the name the program was run by, for messages
    std::string error;                // for a usage error: what was wrong
};

CommandLine parse_command_line(int argc, const char* const* argv);

// The text --help prints.
std::string help_text(std::string_view program);

// What a usage error prints on standard error: the reason, the usage line and where to read more.
std::string usage_error_text(const CommandLine& command);
