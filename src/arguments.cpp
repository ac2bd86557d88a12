/*
 * Turns the argument vector into a CommandLine: an action to take, the options, and the message of
 * a usage error. parse_command_line walks the arguments once with a Reader, which looks each
 * option up in option_specs, checks its value and stores it; other arguments are collected as
 * operands. What the operands mean depends on the mode, so they are judged after the walk, when
 * --warc or --input-file may have come from any position. The certificate paths are tried last,
 * and the action becomes run when nothing has failed. usage_error_text and help_text build the
 * text for the other outcomes.
 */
#include "arguments.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ties a row of option_specs to its case in Reader::apply. A new option needs all three: an
// enumerator here, a row in the table and a case in the switch.
enum class OptionName {
    help,
    version,
    products,
    preview,
    product,
    http_info,
    input_file,
    warc,
    timeout,
    max_page_size,
    max_page_memory,
    retry,
    public_only,
    cacert,
    capath,
    insecure,
    parallel,
    parallel_host,
    unordered,
    no_progress,
    allow_file,
};

// One row of the option table. The two mode flags are independent: --parallel has both set, so it
// is refused for a single URL and refused with --warc, while --unordered is batch_only alone and
// goes with either batch mode.
struct OptionSpec {
    std::string_view long_name;  // with its dashes
    char short_name;             // '\0' for none
    bool takes_value;
    bool batch_only;  // means something only with -i or --warc, so a usage error without them
    bool network;     // means something only for pages fetched, so a usage error with --warc
    OptionName name;
};

// Searched from the top by both lookups, so a name must occur once: a second row with the same
// name would never be found. --input-file is not marked batch_only because it is what switches
// batch mode on, but it is marked network, which is how "--warc -i list" gets refused.
constexpr OptionSpec option_specs[] = {
    {"--help", 'h', false, false, false, OptionName::help},
    {"--version", 'V', false, false, false, OptionName::version},
    {"--products", '\0', true, false, false, OptionName::products},
    {"--preview", '\0', false, false, false, OptionName::preview},
    {"--product", '\0', false, false, false, OptionName::product},
    {"--http-info", '\0', false, false, false, OptionName::http_info},
    {"--input-file", 'i', true, false, true, OptionName::input_file},
    {"--warc", '\0', false, false, false, OptionName::warc},
    {"--timeout", '\0', true, false, true, OptionName::timeout},
    {"--max-page-size", '\0', true, false, false, OptionName::max_page_size},
    {"--max-page-memory", '\0', true, false, false, OptionName::max_page_memory},
    {"--retry", '\0', true, false, true, OptionName::retry},
    {"--public-only", '\0', false, false, true, OptionName::public_only},
    {"--cacert", '\0', true, false, true, OptionName::cacert},
    {"--capath", '\0', true, false, true, OptionName::capath},
    {"--insecure", 'k', false, false, true, OptionName::insecure},
    {"--parallel", '\0', true, true, true, OptionName::parallel},
    {"--parallel-host", '\0', true, true, true, OptionName::parallel_host},
    {"--unordered", '\0', false, true, false, OptionName::unordered},
    {"--no-progress", '\0', false, true, false, OptionName::no_progress},
    {"--allow-file", '\0', false, true, true, OptionName::allow_file},
};

// The longest time-out: in milliseconds it still fits the int that libcurl keeps it in.
constexpr long max_timeout_seconds = std::numeric_limits<int>::max() / 1000;
// The most transfers at once, in all and to one host: far more than a machine's descriptors
// and a polite crawler allow, and small enough that the window of 16 lines per transfer stays
// a few megabytes.
constexpr long max_parallel = 1000;
// The upper end of --retry, quoted in its error message. It is a long, as are the other limits,
// because read_number deduces one Number type from both bounds and the field it fills.
constexpr long max_retries = 100'000;

// Matches the whole name, dashes included, so an abbreviation such as "--time" is not found. The
// pointer is into the constant table and stays valid for the whole run; nullptr means no such
// option.
const OptionSpec* spec_of_long(std::string_view name) noexcept
{
    for (const OptionSpec& spec : option_specs) {
        if (spec.long_name == name) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* spec_of_short(char name) noexcept
{
    for (const OptionSpec& spec : option_specs) {
        // Options without a short name hold '\0', which must not count as a match with a '\0'
        // passed in.
        if (spec.short_name != '\0' && spec.short_name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// A whole decimal number within [low, high]; std::nullopt for anything else.
template <typename Number>
std::optional<Number> number_in(std::string_view text, Number low, Number high) noexcept
{
    Number value{};
    // from_chars takes no leading space or plus sign, and stops at the first character that does
    // not belong to the number. Comparing end with the end of the text therefore refuses "12x",
    // and an empty text fails with an error code. A number too large for the type is an error too,
    // so it cannot wrap around into the range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Seconds written as curl's -m and wget's -T take them, "30", "0.5" or ".25"; rounded up to a
// whole millisecond, so that a tiny time-out is one, not none.
std::optional<std::chrono::milliseconds> duration_of(std::string_view text) noexcept
{
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    // The order matters: front() may be called on a non-empty text alone. The sign is tested by
    // itself because "-0" would otherwise pass as zero. The fixed format stops at an exponent, so
    // "1e3" fails the end test. from_chars also reads "nan" and "inf": the negated comparison
    // catches the first, as every comparison with NaN is false, and the upper limit catches the
    // second.
    if (text.empty() || text.front() == '-' || error != std::errc{} || end != text.data() + text.size() ||
        !(seconds >= 0) || seconds > static_cast<double>(max_timeout_seconds)) {
        return std::nullopt;
    }
    // "0.5" gives 500 and "0.0001" gives 0.1, rounded up to 1, while "0" stays 0. The limit
    // checked above keeps the product within the range of an int, so the cast cannot overflow.
    return std::chrono::milliseconds{static_cast<long>(std::ceil(seconds * 1000))};
}

// A size in bytes with curl's suffixes: k, M and G for KiB, MiB and GiB, either case.
std::optional<std::size_t> size_of(std::string_view text) noexcept
{
    std::size_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k': case 'K': unit = std::size_t{1} << 10; break;
        case 'm': case 'M': unit = std::size_t{1} << 20; break;
        case 'g': case 'G': unit = std::size_t{1} << 30; break;
        default: break;
        }
    }
    // A unit of 1 means no suffix was found, so there is no letter to cut off. A lone "k" leaves
    // an empty text here, which number_in refuses.
    if (unit != 1) {
        text.remove_suffix(1);
    }
    // Dividing the limit by the unit before parsing keeps the multiplication below from
    // overflowing. With a 64-bit size_t and the suffix G, the count may be at most 8589934591. The
    // lower bound of 1 makes "0" and "0M" errors. "8M" becomes 8 * 1048576 = 8388608.
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max() / 2;
    const auto count = number_in(text, std::size_t{1}, largest / unit);
    if (!count) {
        return std::nullopt;
    }
    return *count * unit;
}

// Why the file (or, with `directory`, the directory) at `path` cannot be read, when it cannot. It
// is opened without waiting, so that a FIFO holds nothing up.
std::optional<std::string> unreadable(const std::string& path, bool directory)
{
    // For a directory, O_DIRECTORY makes open itself fail on anything else. O_CLOEXEC keeps the
    // descriptor from leaking into a program started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
    if (fd < 0) {
        // errno has to be read before another call can change it.
        return std::strerror(errno);
    }
    struct stat status {};
    // Opening a directory read-only succeeds, so a directory named where a file is wanted shows up
    // here and not at open. If fstat fails, the path counts as no directory and passes.
    const bool is_directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(fd);
    // No call has failed at this point, so errno says nothing; the reason is made from EISDIR to
    // read like the one open would give.
    if (!directory && is_directory) {
        return std::strerror(EISDIR);
    }
    return std::nullopt;
}

// The certificates named are read by libcurl only when a TLS connection is made: a bundle that
// cannot be read would fail every https URL of a list and go unnoticed with only http ones.
std::optional<std::string> unreadable_trust(const Options& options)
{
    // The file is tried first, so when both paths are unreadable the message names --cacert.
    if (options.cacert) {
        if (const auto reason = unreadable(*options.cacert, false)) {
            return "option --cacert cannot read the file '" + *options.cacert + "': " + *reason;
        }
    }
    if (options.capath) {
        if (const auto reason = unreadable(*options.capath, true)) {
            return "option --capath cannot read the directory '" + *options.capath + "': " + *reason;
        }
    }
    return std::nullopt;
}

// The state of one walk over the arguments. It writes into the caller's CommandLine through a
// reference, so that object must outlive it. The views it keeps point to the names in
// option_specs, not to argv.
struct Reader {
    int argc;
    const char* const* argv;
    // Index of the first argument not read yet, past the program name at the start. The loop in
    // parse_command_line and read_option both advance it, so an option's value is not seen again
    // as an operand.
    int next = 1;
    CommandLine& line;
    std::optional<std::string_view> batch_only_given{};  // the first option of batch mode given
    std::optional<std::string_view> network_given{};     // the first option of the network given
    // Kept here and not in the options, because the archives are operands and are known only when
    // the walk is over.
    bool warc = false;

    // Returns false in all cases, so that a reader can record the error and stop in one statement:
    // "return fail(...)".
    bool fail(std::string message)
    {
        line.action = Action::usage_error;
        line.error = std::move(message);
        return false;
    }

    // Both bounds are inclusive and appear in the message. `into` keeps its earlier value when the
    // text is refused.
    template <typename Number>
    bool read_number(const OptionSpec& spec, std::string_view text, Number low, Number high, Number& into)
    {
        const auto value = number_in(text, low, high);
        if (!value) {
            return fail("option " + std::string{spec.long_name} + " takes a whole number from " +
                        std::to_string(low) + " to " + std::to_string(high) + ", not '" + std::string{text} + "'");
        }
        into = *value;
        return true;
    }

    // Unlike read_number, this clears `into` when the text is refused; the run ends with a usage
    // error then, so the lost value is not used.
    bool read_size(const OptionSpec& spec, std::string_view text, std::optional<std::size_t>& into)
    {
        into = size_of(text);
        if (!into) {
            return fail("option " + std::string{spec.long_name} +
                        " takes a size in bytes, with k, M or G for KiB, MiB or GiB (1M), not '" + std::string{text} +
                        "'");
        }
        return true;
    }

    // Applies one option and its value (empty for a flag); false for a usage error, and when the
    // run is to print help or the version.
    bool apply(const OptionSpec& spec, std::string_view value)
    {
        // Noted, not refused, since -i or --warc may still follow: "--unordered -i list" is as
        // good as the other order. The first such option is kept, to be named in the message.
        if (spec.batch_only && !batch_only_given) {
            batch_only_given = spec.long_name;
        }
        if (spec.network && !network_given) {
            network_given = spec.long_name;
        }
        Options& options = line.options;
        switch (spec.name) {
        // Returning false ends the walk at once, so "--help --bogus" prints the help, while
        // "--bogus --help" is a usage error. None of the later checks on operands or certificates
        // run.
        case OptionName::help: line.action = Action::help; return false;
        case OptionName::version: line.action = Action::version; return false;
        case OptionName::products:
            if (value == "auto") {
                options.products = ProductsMode::shop;
            } else if (value == "classic") {
                options.products = ProductsMode::classic;
            } else {
                return fail("option --products takes auto or classic, not '" + std::string{value} + "'");
            }
            return true;
        case OptionName::preview: options.preview = true; return true;
        case OptionName::product: options.product = true; return true;
        case OptionName::http_info: options.http_info = true; return true;
        case OptionName::input_file:
            // Other options given twice simply take the last value; a second list would silently
            // drop the first.
            if (options.input_file) {
                return fail("option --input-file is given twice: one run reads one list");
            }
            options.input_file = std::string{value};
            return true;
        case OptionName::warc: warc = true; return true;
        case OptionName::timeout:
            // An empty optional in the options stands for no time-out given, which is different
            // from a given 0.
            options.timeout = duration_of(value);
            if (!options.timeout) {
                return fail("option --timeout takes seconds from 0 to " + std::to_string(max_timeout_seconds) +
                            ", a fraction too (0.5), not '" + std::string{value} + "'");
            }
            return true;
        case OptionName::max_page_size: return read_size(spec, value, options.max_page_size);
        case OptionName::max_page_memory: return read_size(spec, value, options.max_page_memory);
        case OptionName::retry: return read_number(spec, value, 0L, max_retries, options.retry);
        case OptionName::public_only: options.public_only = true; return true;
        case OptionName::cacert: options.cacert = std::string{value}; return true;
        case OptionName::capath: options.capath = std::string{value}; return true;
        case OptionName::insecure: options.insecure = true; return true;
        case OptionName::parallel: return read_number(spec, value, 1L, max_parallel, options.parallel);
        case OptionName::parallel_host: return read_number(spec, value, 1L, max_parallel, options.parallel_host);
        case OptionName::unordered: options.unordered = true; return true;
        case OptionName::no_progress: options.progress = false; return true;
        case OptionName::allow_file: options.allow_file = true; return true;
        }
        // Each case above returns; this line is for a value outside the enumeration, which the
        // language permits.
        return true;
    }

    // Reads the option that `argument` starts, taking its value from the next argument where it
    // needs one and holds none itself.
    bool read_option(std::string_view argument)
    {
        const OptionSpec* spec = nullptr;
        std::optional<std::string_view> value;
        if (argument.starts_with("--")) {
            // Without an equals sign, find gives npos and substr returns the whole argument.
            // "--timeout=5" splits into "--timeout" and "5". The split is at the first equals
            // sign, so a value may contain more of them.
            const auto equals = argument.find('=');
            spec = spec_of_long(argument.substr(0, equals));
            if (spec != nullptr && equals != std::string_view::npos) {
                if (!spec->takes_value) {
                    return fail("option " + std::string{spec->long_name} + " takes no value, not '" +
                                std::string{argument.substr(equals + 1)} + "'");
                }
                // "--cacert=" yields an empty value that is present, so the next argument is not
                // taken in its place.
                value = argument.substr(equals + 1);
            }
        } else {
            spec = spec_of_short(argument[1]);
            if (spec != nullptr && argument.size() > 2) {
                if (!spec->takes_value) {
                    spec = nullptr;  // "-kx": no bundles of flags
                } else {
                    // "-ilist" reads the file "list". An equals sign is not skipped in this form:
                    // "-i=list" names the file "=list".
                    value = argument.substr(2);
                }
            }
        }
        if (spec == nullptr) {
            return fail("unknown option '" + std::string{argument} + "'");
        }
        // The next argument is taken whatever it looks like, so "-i -" reads standard input, and
        // "--timeout --retry" tries "--retry" as a number of seconds and fails on it.
        if (spec->takes_value && !value) {
            if (next >= argc) {
                return fail("option " + std::string{spec->long_name} + " needs a value");
            }
            value = argv[next++];
        }
        return apply(*spec, value.value_or(std::string_view{}));
    }
};

}  // namespace

// Returns early from several places; by then the action is set to usage_error, help or version, or
// else to run at the very end. With argc 0 the loop is not entered, and the result is the error
// that no URL was given.
CommandLine parse_command_line(int argc, const char* const* argv)
{
    CommandLine line;
    // Linux runs a program started with an empty argument vector with the one argument "", so
    // an empty name counts as no name.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        line.program = argv[0];
    }
    Reader reader{argc, argv, 1, line};
    // Views into argv, which must stay in place until the function returns.
    std::vector<std::string_view> operands;
    bool options_end = false;
    while (reader.next < argc) {
        const std::string_view argument = argv[reader.next++];
        // The first "--" is dropped and makes the rest operands, so a file whose name starts with
        // a dash can be given. A second "--" is an operand itself.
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
    // The modes are tested from the most specific on: --warc, then --input-file, then a single
    // URL. The network check comes first, so "--warc --parallel 4" is refused with the name
    // --parallel. The batch-only check is reached when neither batch mode was chosen.
    if (reader.warc) {
        if (reader.network_given) {
            reader.fail("option " + std::string{*reader.network_given} +
                        " is for pages fetched from the network, not read from a web archive (--warc)");
            return line;
        }
        if (operands.empty()) {
            reader.fail("option --warc needs the files of web archives to read (\"-\": standard input)");
            return line;
        }
        options.warc_files.assign(operands.begin(), operands.end());
    } else if (options.input_file) {
        if (!operands.empty()) {
            reader.fail("a URL cannot be given together with --input-file");
            return line;
        }
    } else if (reader.batch_only_given) {
        reader.fail("option " + std::string{*reader.batch_only_given} + " works only in batch mode, with -i FILE");
        return line;
    } else if (operands.empty()) {
        reader.fail("no URL given (for a list of URLs: -i FILE)");
        return line;
    } else if (operands.size() > 1) {
        reader.fail(std::to_string(operands.size()) + " URLs given where one is read (for a list of URLs: -i FILE)");
        return line;
    } else {
        options.url = std::string{operands.front()};
    }
    // Done last, so the file system is touched only for a command line that is otherwise valid.
    if (const auto unreadable = unreadable_trust(options)) {
        reader.fail(*unreadable);
        return line;
    }
    line.action = Action::run;
    return line;
}

// Meant for a command whose action is usage_error, as `error` is filled in by fail alone. The
// program name appears three times, so the user can copy the suggested command as it stands.
std::string usage_error_text(const CommandLine& command)
{
    return command.program + ": " + command.error + "\nUsage: " + command.program + " <url>\nTry '" +
           command.program + " --help' for more.\n";
}

// The program name is spliced in between raw string literals, whose line breaks and spaces are
// printed as they stand. The limits and defaults in the text are typed out, not computed, so a
// change to an option, its range or its default has to be repeated here.
std::string help_text(std::string_view program)
{
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] <url>\n       ";
    text += program;
    text += R"( [OPTIONS] -i FILE
       )";
    text += program;
    text += R"( [OPTIONS] --warc FILE...

Downloads the page at <url> (http, https or file) and prints a one-line JSON report of it:
url, title, h1, meta, og, jsonld_product and products, always all seven, null where the page
holds nothing of the kind. With -i FILE, batch mode: one URL a line in, one line per URL out.
With --warc, batch mode over web archives: one line per HTML page archived, no network.

What the report holds:
  --products=auto|classic  auto: the products a shopper sees on the page, found from its
                           structured data and its repeating product cards; classic (the
                           default): the product elements its class rules name
  --preview                add "preview": title, description, image and the rest of a link
                           preview, each by its fallbacks, URLs absolute
  --product                add "product": the one product the page describes, its price
                           as a plain number, or null
  --http-info              add http_status, final_url and content_type

Limits of one page (SIZE in bytes, or with k, M or G: 512k, 8M, 1G):
  --timeout SECONDS        give up on a transfer after SECONDS, a fraction too (0.5; 0: never;
                           the default in one-URL mode, 30 in batch mode)
  --max-page-size SIZE     give up on a page that unpacks to more than SIZE (default: 2G - 1,
                           the parser's limit; 64M in batch mode)
  --max-page-memory SIZE   give up on a page whose parse and extraction need more than SIZE
                           of memory (default: none; in batch mode memory / (2 x parse
                           threads), 1G at most)
  --retry N                try a transfer again that failed to connect, timed out or was cut,
                           N times (default 0); an HTTP answer is never retried

Where kestrum goes and whom it trusts:
  --public-only            connect only to public addresses (no loopback, private or link-local
                           address, also after a redirect); no file URLs
  --cacert FILE            trust the certificates of this PEM bundle instead of the system's
  --capath DIR             trust the certificates in this directory instead of the system's
  -k, --insecure           do not check the server's certificate (insecure!)

Batch mode:
  -i, --input-file FILE    one URL a line from FILE ("-": standard input), one line per URL,
                           in input order: its report, or {"url":...,"error":...,
                           "error_kind":...} when it failed
  --parallel N             at most N transfers at once (default 16)
  --parallel-host N        at most N connections to one host (default 4)
  --unordered              write each line as soon as it is ready
  --no-progress            no progress line on a terminal
  --allow-file             read the file:// URLs of the list (refused without it)

Web archives (WARC files: uncompressed, gzip per record, or one gzip stream):
  --warc FILE...           batch mode over the archives named ("-": standard input): one
                           line per HTML response or resource record, in the order of the
                           records, the report of its page as if fetched from its target URI;
                           --unordered, --no-progress and the options of the report and the
                           page's limits apply; -i and the options of the network do not

  -h, --help               print this text
  -V, --version            print the versions of kestrum, libcurl and libxml2

Exit status: 0 every report was written; 1 a download failed (batch mode: at least one) or
memory ran out; 2 usage error; 3 standard output could not be written; batch mode ends by
SIGINT or SIGTERM (130, 143) with whole lines, in input order the first ones of the list.

The manual page tells the whole of it: man kestrum
)";
    return text;
}
