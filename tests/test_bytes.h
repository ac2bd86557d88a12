// Bytes for and from the tests: texts made of a repeated piece, a page around body markup, what a
// renderer writes, and whole files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch.h"
#include "zlib_compressed.h"

// The piece `count` times over.
std::string repeated(std::string_view piece, std::size_t count);

// Everything `render` appends to the text it is given.
template <typename Render>
std::string rendered(Render&& render)
{
    std::string out;
    render(out);
    return out;
}

// A complete UTF-8 page (a doctype, a charset and the title "Shop") around the body's markup.
std::string page_around(std::string_view body);

// The file's bytes; a file that cannot be read fails the test that needs it.
std::string file_bytes(const std::string& path);

// Writes the bytes as the whole file; a file that cannot be written fails the test.
void write_file(const std::string& path, std::string_view bytes);

// The text as one gzip member, as servers send a gzip-encoded body, compressed at zlib's best
// level; with `wrapping`, the same deflate stream in zlib's wrapping or raw.
std::string gzipped(std::string_view text, DeflateWrapping wrapping = DeflateWrapping::gzip);

// The bytes a gzip file unpacks to; a file that cannot be read or unpacked fails the test.
std::string gunzipped_file(const std::string& path);

// A web archive's response record (WARC/1.0) for `uri`: an HTTP head of status 200, Content-Type
// text/html and `http_fields`, then the body as archived; `fields` added to the record's head (a
// Content-Length given there replaces the true one).
std::string archived_response(std::string_view uri, std::string_view body, std::string_view http_fields = "",
                              std::string_view fields = "");

// A list of URLs as kestrum -i reads it: one a line.
std::string list_of(const std::vector<std::string>& urls);

// The body a download gave; std::nullopt when it failed.
std::optional<std::string> body_of(FetchResult result);

// A directory of its own under the test's temporary directory, for one test's files; removed
// with everything in it at the end.
struct TestDirectory {
    std::filesystem::path path;
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
};
