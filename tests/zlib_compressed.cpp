/*
 * Compresses a whole text with a single deflate call into a buffer sized beforehand, so no loop
 * feeds input or drains output.
 */
#include "zlib_compressed.h"

#include <climits>

#include <zlib.h>

std::optional<std::string> zlib_compressed(std::string_view text, int level, DeflateWrapping wrapping)
{
    // zlib takes the wrapping from this number: with MAX_WBITS at 15, 31 gives gzip, 15 zlib and
    // -15 raw deflate.
    const int window_bits = wrapping == DeflateWrapping::gzip   ? 16 + MAX_WBITS
                            : wrapping == DeflateWrapping::zlib ? MAX_WBITS
                                                                : -MAX_WBITS;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // zlib counts what it reads and writes in uInt; the room for the output is never less than
    // the input.
    const uLong room = deflateBound(&stream, text.size()) + 32;
    if (room > UINT_MAX) {
        deflateEnd(&stream);
        return std::nullopt;
    }
    std::string out(room, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // Drops the unused tail, since deflateBound gives only an upper limit.
    out.resize(stream.total_out);
    // Runs before the check on finished, so that the stream's memory is freed on failure too.
    deflateEnd(&stream);
    if (!finished) {
        return std::nullopt;
    }
    return out;
}
