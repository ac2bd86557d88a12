/*
 * Judges a response from its head, then unpacks the body alongside to learn whether its stream
 * ends. The calls go in order: start_head clears what the last response left, read_header gathers
 * the facts line by line, end_head makes a follower if they call for one, and follow_body feeds
 * it. cut_short reads the follower's flags, so a body without one never counts as cut.
 */
#include "gzip_body_end.h"

#include <new>

#include "ascii.h"
#include "text.h"

namespace {

// zlib's window bits for a gzip stream only.
constexpr int gzip_window_bits = 16 + MAX_WBITS;

}  // namespace

GzipFollower::GzipFollower()
{
    if (inflateInit2(&stream, gzip_window_bits) != Z_OK) {
        throw std::bad_alloc{};
    }
}

GzipFollower::~GzipFollower()
{
    inflateEnd(&stream);
}

void start_head(GzipBodyEnd& end, std::string_view status_line)
{
    end.gzip = false;
    // HTTP/2 and later frame the body: its end is never the connection's.
    end.delimited = !status_line.starts_with("HTTP/1.");
    // A follower left from a redirect's response would keep end_head from making a fresh one.
    end.follower.reset();
}

void read_header(GzipBodyEnd& end, std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trim(line.substr(0, colon), blanks_and_tabs);
    const std::string_view value = trim(line.substr(colon + 1), ascii_white_space);
    if (iequals(name, "Content-Encoding")) {
        // The whole value must match, so "gzip, br" leaves this false.
        end.gzip = iequals(value, "gzip") || iequals(value, "x-gzip");
    } else if (iequals(name, "Content-Length") || (iequals(name, "Transfer-Encoding") && icontains(value, "chunked"))) {
        end.delimited = true;
    }
}

void end_head(GzipBodyEnd& end)
{
    if (end.gzip && !end.delimited && !end.follower) {
        end.follower = std::make_unique<GzipFollower>();
    }
}

void follow_body(GzipBodyEnd& end, std::string_view bytes)
{
    GzipFollower* follower = end.follower.get();
    if (follower == nullptr || follower->ended || follower->broken || bytes.empty()) {
        return;
    }
    follower->fed = true;
    z_stream& stream = follower->stream;
    // zlib reads the input without writing to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    unsigned char discarded[16384];
    // One piece of input can unpack to far more than the buffer, so each pass offers the whole
    // buffer again until the input is used up.
    while (stream.avail_in > 0) {
        stream.next_out = discarded;
        stream.avail_out = sizeof discarded;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            follower->ended = true;
            return;
        }
        if (result == Z_MEM_ERROR) {
            throw std::bad_alloc{};
        }
        if (result != Z_OK) {
            // Z_BUF_ERROR only means that no progress was possible: the stream is not marked
            // broken and later bytes are still followed.
            follower->broken = result != Z_BUF_ERROR;
            return;
        }
    }
}

bool cut_short(const GzipBodyEnd& end) noexcept
{
    const GzipFollower* follower = end.follower.get();
    return follower != nullptr && follower->fed && !follower->ended && !follower->broken;
}
