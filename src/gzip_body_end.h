// Whether a gzip-encoded body that only the connection's close ends arrived whole. libcurl 7.88
// takes such a body cut short for a whole one and hands on what it could unpack of it, a page of
// its first part. The response's head tells whether its body is one of those; the body's bytes,
// as they arrive before libcurl unpacks them, are then unpacked a second time here, the output
// thrown away, only to see whether the gzip stream reaches its end.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <zlib.h>

// A gzip stream followed as it arrives. It stays at one address: zlib's state points back at it.
struct GzipFollower {
    GzipFollower();  // std::bad_alloc when zlib's state cannot be had
    ~GzipFollower();
    GzipFollower(const GzipFollower&) = delete;
    GzipFollower& operator=(const GzipFollower&) = delete;

    z_stream stream{};
    bool fed = false;     // some of the body arrived
    bool ended = false;   // the stream's end, its trailer checked, arrived
    bool broken = false;  // no gzip stream: libcurl's own unpacking fails it
};

// What the head of the response being received says of how its body ends.
struct GzipBodyEnd {
    bool gzip = false;       // Content-Encoding names gzip, and no other coding
    bool delimited = false;  // a Content-Length, chunks or HTTP/2 tell libcurl where the body ends
    std::unique_ptr<GzipFollower> follower;  // a gzip body that only the close ends
};

// The head of a response begins with its status line (and with it a redirect's next response).
void start_head(GzipBodyEnd& end, std::string_view status_line);
// One header line of the head, line break included.
void read_header(GzipBodyEnd& end, std::string_view line);
// The head ended: its body is followed if it is gzip that only the close ends. std::bad_alloc when
// memory for that runs out, here and in follow_body.
void end_head(GzipBodyEnd& end);
// Bytes of the body, as they arrived.
void follow_body(GzipBodyEnd& end, std::string_view bytes);
// Whether the response's body is gzip whose stream the close cut before its end.
bool cut_short(const GzipBodyEnd& end) noexcept;
