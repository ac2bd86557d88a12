/*
 * Turns a transferred body back into its plain bytes, with zlib, brotli and zstd doing the
 * decompression and a small parser joining chunks. The content decoders share one loop: grow the
 * output by a fixed step, let the library fill it, trim to what was written, then test the limit.
 * Damaged or truncated input comes back as a result value, while a decoder that cannot be set up
 * throws std::bad_alloc. Content codings are peeled off from the last named to the first, each
 * working on what the one before it left; chunk joining and the partial inflate are separate entry
 * points.
 */
#include "payload_decoding.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include "ascii.h"
#include "deleter.h"
#include "text.h"

namespace {

// The limit is tested after each step, so a decoder's output can pass it by at most this much
// before the body is given up.
constexpr std::size_t output_step = std::size_t{1} << 16;

using BrotliDecoder = std::unique_ptr<BrotliDecoderState, Deleter<BrotliDecoderDestroyInstance>>;
using ZstdContext = std::unique_ptr<ZSTD_DCtx, Deleter<ZSTD_freeDCtx>>;

DecodedBody too_large()
{
    return {Decoding::too_large, {}};
}

DecodedBody not_so_coded()
{
    return {Decoding::not_so_coded, {}};
}

// A zlib inflater that ends itself.
struct Inflater {
    // The member initializer of `stream` runs before this body, so zlib finds null allocator
    // pointers and uses its own allocation functions.
    explicit Inflater(int window_bits)
    {
        if (inflateInit2(&stream, window_bits) != Z_OK) {
            throw std::bad_alloc{};
        }
    }
    ~Inflater() { inflateEnd(&stream); }
    // Two copies would share one zlib state and end it twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream stream{};
};

// The body inflated whole with zlib's `window_bits` (its wrapping); gzip members one after another
// are read as one body, as browsers read them.
DecodedBody inflated(std::string_view body, int window_bits, std::size_t limit)
{
    if (body.size() > UINT32_MAX) {
        return not_so_coded();  // more than zlib takes at once; no page is that large
    }
    Inflater inflater{window_bits};
    z_stream& z = inflater.stream;
    // zlib declares its input pointer non-const, but inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    DecodedBody decoded{Decoding::decoded, {}};
    for (;;) {
        const std::size_t old = decoded.bytes.size();
        decoded.bytes.resize(old + output_step);
        z.next_out = reinterpret_cast<Bytef*>(decoded.bytes.data() + old);
        z.avail_out = static_cast<uInt>(output_step);
        const int result = inflate(&z, Z_NO_FLUSH);
        // avail_out is what zlib left unused: with 65,536 bytes already held and 65,000 left over,
        // the size becomes 65,536 + 65,536 - 65,000 = 66,072.
        decoded.bytes.resize(old + output_step - z.avail_out);
        if (decoded.bytes.size() > limit) {
            return too_large();
        }
        if (result == Z_STREAM_END) {
            // Only the gzip call passes more than 15 window bits, so zlib-wrapped and raw data end
            // at their first stream. Bytes after the last member that do not start with the gzip
            // magic are ignored, not held against the body.
            const bool another_member = window_bits > 15 && z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
            if (!another_member) {
                return decoded;
            }
            // The reset keeps the window setting and leaves next_in and avail_in alone, so the
            // next pass goes on at the following member and appends its output.
            inflateReset(&z);
        } else if (result == Z_MEM_ERROR) {
            throw std::bad_alloc{};
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_out == 0)) {
            // Corrupt, or the input ended before the stream did.
            return not_so_coded();
        }
    }
}

DecodedBody gunzipped(std::string_view body, std::size_t limit)
{
    if (body.size() < 2 || body[0] != '\x1f' || body[1] != '\x8b') {
        return not_so_coded();
    }
    // Adding 16 to the window bits makes zlib accept a gzip wrapping only, and check its trailer.
    return inflated(body, 15 + 16, limit);
}

// Servers send "deflate" both as the HTTP standard says (zlib's wrapping) and as raw deflate; the
// wrapping's two-byte header (a multiple of 31, method 8) tells them apart.
DecodedBody deflated(std::string_view body, std::size_t limit)
{
    // For the common start 0x78 0x9C, the low four bits of 0x78 are 8, and 120 * 256 + 156 =
    // 30,876 = 31 * 996, so it is wrapped. The casts matter because char may be signed.
    const bool wrapped = body.size() >= 2 && (static_cast<unsigned char>(body[0]) & 0x0F) == 8 &&
                         (static_cast<unsigned>(static_cast<unsigned char>(body[0])) * 256 + static_cast<unsigned char>(body[1])) % 31 == 0;
    // Negative window bits tell zlib to expect no header and no checksum.
    return inflated(body, wrapped ? 15 : -15, limit);
}

DecodedBody unbrotlied(std::string_view body, std::size_t limit)
{
    const BrotliDecoder decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
    if (!decoder) {
        throw std::bad_alloc{};
    }
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(body.data());
    std::size_t available_in = body.size();
    DecodedBody decoded{Decoding::decoded, {}};
    for (;;) {
        const std::size_t old = decoded.bytes.size();
        decoded.bytes.resize(old + output_step);
        auto* next_out = reinterpret_cast<std::uint8_t*>(decoded.bytes.data() + old);
        std::size_t available_out = output_step;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        decoded.bytes.resize(old + output_step - available_out);
        if (decoded.bytes.size() > limit) {
            return too_large();
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left after the stream's end refuse the whole body, unlike in the gzip case.
            return available_in == 0 ? std::move(decoded) : not_so_coded();
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            return not_so_coded();  // corrupt, or cut short
        }
    }
}

DecodedBody unzstded(std::string_view body, std::size_t limit)
{
    if (body.size() < 4 || body.substr(0, 4) != "\x28\xB5\x2F\xFD") {
        return not_so_coded();
    }
    const ZstdContext context{ZSTD_createDCtx()};
    if (!context) {
        throw std::bad_alloc{};
    }
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    DecodedBody decoded{Decoding::decoded, {}};
    std::size_t pending = 1;  // what ZSTD_decompressStream says is left of the frame
    // A frame that ends with input left over starts another one, whose output is appended;
    // leftovers that are no frame make the next call fail.
    while (in.pos < in.size || pending != 0) {
        const std::size_t old = decoded.bytes.size();
        decoded.bytes.resize(old + output_step);
        ZSTD_outBuffer out{decoded.bytes.data() + old, output_step, 0};
        pending = ZSTD_decompressStream(context.get(), &out, &in);
        decoded.bytes.resize(old + out.pos);
        if (ZSTD_isError(pending)) {
            return not_so_coded();
        }
        if (decoded.bytes.size() > limit) {
            return too_large();
        }
        // A full output buffer may only mean that more is waiting to be flushed, so the frame
        // counts as cut short only when room was left.
        if (pending != 0 && in.pos == in.size && out.pos < out.size) {
            return not_so_coded();  // the frame is cut short
        }
    }
    return decoded;
}

// "1a;name=value" or "1A " as a chunk-size line: the size, or nullopt.
std::optional<std::size_t> chunk_size(std::string_view line)
{
    std::size_t size = 0;
    std::size_t digits = 0;
    while (digits < line.size() && hex_digit_value(line[digits]) >= 0) {
        // Fifteen hex digits are 60 bits, which fit a 64-bit size; a sixteenth is refused, even
        // after leading zeros.
        if (digits == 15) {
            return std::nullopt;
        }
        size = size * 16 + static_cast<std::size_t>(hex_digit_value(line[digits]));
        ++digits;
    }
    const std::string_view rest = trim_start(line.substr(digits), blanks_and_tabs);
    if (digits == 0 || !(rest.empty() || rest.front() == ';')) {
        return std::nullopt;
    }
    return size;
}

}  // namespace

// Traced on "3\r\nabc\r\n0\r\n": the size line ends at 2, "abc" is taken from 3, the line break at
// 6 is skipped, and the 0 at 8 ends the body.
DecodedBody unchunked(std::string_view body, std::size_t limit)
{
    DecodedBody decoded{Decoding::decoded, {}};
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = body.find('\n', at);
        if (line_end == std::string_view::npos) {
            return not_so_coded();
        }
        const std::optional<std::size_t> size = chunk_size(trim_end(body.substr(at, line_end - at), "\r"));
        if (!size) {
            return not_so_coded();
        }
        at = line_end + 1;
        if (*size == 0) {
            return decoded;  // what follows is the trailer
        }
        // `at` is never past the end here, so the subtraction cannot wrap, whereas adding a huge
        // claimed size to `at` could.
        if (body.size() - at < *size) {
            return not_so_coded();
        }
        // Tested before the append, so an oversized chunk is never copied.
        if (decoded.bytes.size() + *size > limit) {
            return too_large();
        }
        decoded.bytes.append(body.substr(at, *size));
        at += *size;
        if (body.substr(at).starts_with("\r\n")) {
            at += 2;
        } else if (body.substr(at).starts_with("\n")) {
            at += 1;
        } else {
            return not_so_coded();
        }
    }
}

std::string inflated_start(std::string_view deflate_data, std::size_t most)
{
    Inflater inflater{-MAX_WBITS};
    z_stream& z = inflater.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate_data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflate_data.size(), UINT32_MAX));
    // The whole of `most` is allocated up front and filled by a single inflate call, so the
    // caller's bound is also the memory used.
    std::string out(std::min<std::size_t>(most, UINT32_MAX), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // zlib counts what it wrote before it found the data damaged, as it counts what it wrote
    // before the input ran out.
    if (inflate(&z, Z_SYNC_FLUSH) == Z_MEM_ERROR) {
        throw std::bad_alloc{};
    }
    out.resize(out.size() - z.avail_out);
    return out;
}

DecodedBody content_decoded(std::string_view body, std::string_view coding, std::size_t limit)
{
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
        return gunzipped(body, limit);
    }
    if (iequals(coding, "deflate")) {
        return deflated(body, limit);
    }
    if (iequals(coding, "br")) {
        return unbrotlied(body, limit);
    }
    if (iequals(coding, "zstd")) {
        return unzstded(body, limit);
    }
    return not_so_coded();
}

DecodedBody content_decoded_all(std::string body, std::string_view content_encoding, std::size_t limit)
{
    bool changed = false;
    // Trimming commas too lets a value with only separators left, such as " ,", end the loop.
    while (!trim(content_encoding, " \t,").empty()) {
        const std::size_t comma = content_encoding.rfind(',');
        const std::string_view coding =
            trim(comma == std::string_view::npos ? content_encoding : content_encoding.substr(comma + 1), blanks_and_tabs);
        // Shortened before the `continue` below, or an empty or identity entry would be read again
        // forever. "deflate, br" yields "br" and leaves "deflate".
        content_encoding = comma == std::string_view::npos ? std::string_view{} : content_encoding.substr(0, comma);
        if (coding.empty() || iequals(coding, "identity")) {
            continue;
        }
        DecodedBody decoded = content_decoded(body, coding, limit);
        if (decoded.result == Decoding::too_large) {
            return decoded;
        }
        // After not_so_coded the body is untouched, so the next coding is tried on the same bytes.
        if (decoded.result == Decoding::decoded) {
            body = std::move(decoded.bytes);
            changed = true;
        }
    }
    return {changed ? Decoding::decoded : Decoding::not_so_coded, std::move(body)};
}
