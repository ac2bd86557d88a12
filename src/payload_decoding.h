// Undoing what an HTTP server did to a body on the way, for bodies archived as they were sent:
// chunked transfer coding and the gzip, deflate, br and zstd content codings. A body is decoded
// only when it really is so coded: bytes that do not decode whole are taken as they are, as a
// writer may have kept a body decoded while keeping the header that named its coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class Decoding : std::uint8_t {
    decoded,       // `bytes` holds the decoded body
    not_so_coded,  // the body is not in that coding; `bytes` is empty
    too_large,     // it decodes to more than the limit
};

struct DecodedBody {
    Decoding result = Decoding::not_so_coded;
    std::string bytes;
};

// The body's chunks joined, when the whole body is chunks up to the last one (its trailer may be
// missing).
DecodedBody unchunked(std::string_view body, std::size_t limit);

// The body decoded from one content coding: "gzip" (or "x-gzip"), "deflate" (zlib's wrapping or
// raw, as servers send both), "br" or "zstd" (names in any case); another name is not_so_coded.
DecodedBody content_decoded(std::string_view body, std::string_view coding, std::size_t limit);

// The body with the codings of a Content-Encoding value ("gzip", "deflate, br") undone, last
// first; a coding the body is not in is passed over. `bytes` is the body, decoded or as it was
// (not_so_coded: no coding applied); too_large when a coding decodes past the limit.
DecodedBody content_decoded_all(std::string body, std::string_view content_encoding, std::size_t limit);

// The first bytes raw deflate data inflate to, `most` at most, as far as they inflate: up to the
// point where damaged data stop making sense, or where they run out. What is left of a damaged
// gzip member is read so.
std::string inflated_start(std::string_view deflate_data, std::size_t most);
