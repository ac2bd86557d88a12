#include "arguments.h"

#include <charconv>
#include <limits>

namespace {

// A whole decimal number within [low, high]; std::nullopt for anything else.
template <typename Number>
std::optional<Number> number_in(std::string_view text, Number low, Number high) noexcept
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

struct Reader {
    int argc;
    const char* const* argv;
    int next = 1;
    CommandLine& line;

    bool fail(std::string message)
    {
        line.action = Action::usage_error;
        line.error = std::move(message);
        return false;
    }

    // The value of an option: after "=" in the same argument, else the next argument.
    std::optional<std::string_view> value_of(std::string_view name, std::optional<std::string_view> inline_value)
    {
        if (inline_value) {
            return inline_value;
        }
        if (next >= argc) {
            fail("option " + std::string{name} + " needs a value");
            return std::nullopt;
        }
        return std::string_view{argv[next++]};
    }

    template <typename Number>
    bool read_number(std::string_view name, std::optional<std::string_view> inline_value, Number low, Number high,
                     Number& into)
    {
        const auto text = value_of(name, inline_value);
        if (!text) {
            return false;
        }
        const auto value = number_in(*text, low, high);
        if (!value) {
            return fail("option " + std::string{name} + " takes a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high) + ", not '" + std::string{*text} + "'");
        }
        into = *value;
        return true;
    }

    // Reads one option; false when it was a usage error or asks for help or the version.
    bool read_option(std::string_view argument)
    {
        std::string_view name = argument;
        std::optional<std::string_view> inline_value;
        if (argument.starts_with("--")) {
            if (const auto equals = argument.find('='); equals != std::string_view::npos) {
                name = argument.substr(0, equals);
                inline_value = argument.substr(equals + 1);
            }
        }
        Options& options = line.options;
        if (name == "-h" || name == "--help") {
            line.action = Action::help;
            return false;
        }
        if (name == "--version") {
            line.action = Action::version;
            return false;
        }
        if (name == "--products") {
            const auto mode = value_of(name, inline_value);
            if (!mode) {
                return false;
            }
            if (*mode == "auto") {
                options.products = ProductsMode::shop;
            } else if (*mode == "classic") {
                options.products = ProductsMode::classic;
            } else {
                return fail("option --products takes auto or classic, not '" + std::string{*mode} + "'");
            }
            return true;
        }
        if (name == "-i" || name == "--input-file") {
            const auto file = value_of(name, inline_value);
            if (!file) {
                return false;
            }
            options.input_file = std::string{*file};
            return true;
        }
        constexpr long many = 100'000;
        if (name == "--timeout") {
            long seconds = 0;
            if (!read_number(name, inline_value, 0L, std::numeric_limits<int>::max() / 1000L, seconds)) {
                return false;
            }
            options.timeout_seconds = seconds;
            return true;
        }
        if (name == "--max-page-size") {
            std::size_t bytes = 0;
            if (!read_number(name, inline_value, std::size_t{1}, std::numeric_limits<std::size_t>::max() / 2, bytes)) {
                return false;
            }
            options.max_page_size = bytes;
            return true;
        }
        if (name == "--parallel") {
            return read_number(name, inline_value, 1L, 1000L, options.parallel);
        }
        if (name == "--parallel-host") {
            return read_number(name, inline_value, 1L, 1000L, options.parallel_host);
        }
        if (name == "--retry") {
            return read_number(name, inline_value, 0L, many, options.retry);
        }
        if (!inline_value) {
            if (name == "--http-info") {
                options.http_info = true;
                return true;
            }
            if (name == "--unordered") {
                options.unordered = true;
                return true;
            }
            if (name == "--no-progress") {
                options.progress = false;
                return true;
            }
        }
        return fail("unknown option '" + std::string{argument} + "'");
    }
};

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv)
{
    CommandLine line;
    // Linux runs a program started with an empty argument vector with the one argument "", so
    // an empty name counts as no name.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        line.program = argv[0];
    }
    Reader reader{argc, argv, 1, line};
    std::vector<std::string_view> operands;
    bool options_end = false;
    while (reader.next < argc) {
        const std::string_view argument = argv[reader.next++];
        if (!options_end && argument == "--") {
            options_end = true;
        } else if (!options_end && argument.size() > 1 && argument.front() == '-') {
            if (!reader.read_option(argument)) {
                return line;
            }
        } else {
            operands.push_back(argument);
        }
    }
    Options& options = line.options;
    if (options.input_file) {
        if (!operands.empty()) {
            reader.fail("a URL cannot be given together with --input-file");
            return line;
        }
    } else if (operands.size() != 1) {
        return line;  // the usage line alone: no URL, or more than one
    } else {
        options.url = std::string{operands.front()};
    }
    line.action = Action::run;
    return line;
}

std::string help_text(std::string_view program)
{
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] <url>\n       ";
    text += program;
    text += R"( [OPTIONS] -i FILE

Downloads the page at <url> (http, https or file) and prints a one-line JSON report of it:
url, title, h1, meta, og, jsonld_product and products, always all seven, null where the page
holds nothing of the kind.

Options:
  --products=auto|classic  auto: the products a shopper sees on the page, found from its
                           structured data and its repeating product cards; classic (the
                           default): the product elements its class rules name
  --http-info              add http_status, final_url and content_type to the report
  --timeout SECONDS        give up on a transfer after SECONDS (0: never; the default in
                           one-URL mode, 30 in batch mode)
  --max-page-size BYTES    give up on a page larger than BYTES (default in batch mode:
                           64 MiB)
  -i, --input-file FILE    batch mode: one URL a line from FILE ("-": standard input), one
                           line per URL, in input order: its report, or
                           {"url":...,"error":...} when its download failed
  --parallel N             batch mode: at most N transfers at once (default 16)
  --parallel-host N        batch mode: at most N connections to one host (default 4)
  --retry N                batch mode: retry a transfer that failed to connect, timed out or
                           was cut, N times (default 0)
  --unordered              batch mode: write each line as soon as it is ready
  --no-progress            batch mode: no progress line on a terminal
  -h, --help               print this text
  --version                print the versions of kestrum, libcurl and libxml2

Exit status: 0 every report was written; 1 a download failed (batch mode: at least one) or
memory ran out; 2 usage error; 3 standard output could not be written; batch mode ends by
SIGINT or SIGTERM (130, 143) with whole lines, in input order the first ones of the list.

The manual page tells the whole of it: man kestrum
)";
    return text;
}
