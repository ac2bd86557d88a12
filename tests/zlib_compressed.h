// Bytes compressed by zlib, for the programs that build compressed input: the tests (gzip- and
// deflate-encoded bodies, archives of gzip members), the archive fuzzer and the inflater
// benchmark. No test framework here, so that the fuzzer and the benchmark can take it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the deflate stream is wrapped: as one gzip member, in zlib's own header and checksum, or
// not at all (raw deflate). Servers send the last two as "deflate".
enum class DeflateWrapping { gzip, zlib, raw };

// The text compressed at zlib's `level` (0 to 9, or -1 for zlib's default), wrapped as asked;
// std::nullopt when zlib refuses it.
std::optional<std::string> zlib_compressed(std::string_view text, int level,
                                           DeflateWrapping wrapping = DeflateWrapping::gzip);
