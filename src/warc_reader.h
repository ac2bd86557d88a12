// Reading a web archive's records one at a time from a file descriptor (a file, a pipe or
// standard input), in chunks: uncompressed, gzip with one member per record, or the whole file as
// one gzip stream. Memory stays bounded by the largest block kept: a larger block is read past
// without being kept. A damaged archive gives records marked with what is wrong, and the reader
// goes on at the next record head or gzip member it finds; nothing in the bytes can make it loop
// without reading on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// What is wrong with a record, if anything.
enum class WarcFault : std::uint8_t {
    none,
    truncated,   // the record says it was cut (WARC-Truncated), or the file ends inside it
    too_large,   // its block is larger than the reader keeps: read past, only its start kept
    bad_record,  // a head that is no record head, a Content-Length that lies, a gzip member that
                 // does not inflate
};

struct WarcRecord {
    std::string version;       // "1.0", "1.1", "0.18" ... (what follows "WARC/")
    std::string type;          // WARC-Type, as written; empty when the head has none
    std::string target_uri;    // WARC-Target-URI, without the angle brackets some writers add
    std::string record_id;     // WARC-Record-ID
    std::string date;          // WARC-Date
    std::string content_type;  // the block's Content-Type
    std::optional<std::string> truncated;        // WARC-Truncated's reason, when it is there
    std::optional<std::uint64_t> content_length;  // as the head gives it
    // Where the record is: for an uncompressed file its bytes in the file; for a file of one gzip
    // member per record its member's compressed bytes (what a crawl's index gives, for a ranged
    // read); for a record inside a longer gzip stream, its bytes in the inflated stream.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool offsets_in_inflated_stream = false;
    // The block whole; for a record too large to keep, or one whose Content-Length lies, its first
    // kept_prefix bytes (so that its HTTP head can still be read); for a truncated one, what there
    // was.
    std::string block;
    WarcFault fault = WarcFault::none;
    std::string problem;  // what is wrong, in words, when fault is not none
};

// Why the records ended.
enum class WarcEnd : std::uint8_t {
    end_of_file,
    not_a_warc,  // the file does not start with a record head, inflated or not
    read_error,  // the file could not be read on (errno is in WarcReader::read_errno)
};

using WarcRead = std::variant<WarcRecord, WarcEnd>;

struct WarcLimits {
    std::size_t max_block_size = std::size_t{1} << 30;  // larger blocks are too_large
    std::size_t kept_prefix = 65536;                    // how much of such a block is kept (and
                                                        // of a bad record's)
    std::size_t max_head_size = 65536;                  // a longer record head is no record head
};

struct WarcInput;  // the byte source and its inflater (warc_reader.cpp)
struct WarcInputFree {
    void operator()(WarcInput* input) const noexcept;
};

struct WarcReader {
    std::unique_ptr<WarcInput, WarcInputFree> input;
    int read_errno = 0;
};

// A reader of the archive the descriptor reads (which stays the caller's to close). What kind of
// file it is shows at the first record.
WarcReader open_warc(int fd, const WarcLimits& limits = {});

// The next record, or why there are no more (the same answer from then on).
WarcRead next_record(WarcReader& reader);
