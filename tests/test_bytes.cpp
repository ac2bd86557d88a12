/*
 * Builds the inputs of the tests and reads back what the code under test wrote: pages, URL lists
 * and WARC records made in memory, whole files read and written, gzip data packed and unpacked.
 * Failures of files and of zlib are reported through gtest's non-fatal checks, so a helper still
 * returns and the test goes on, marked as failed. TestDirectory ties a fresh directory to the life
 * of an object.
 */
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <memory>

#include <zlib.h>

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::string page_around(std::string_view body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Shop</title></head><body>" +
           std::string{body} + "</body></html>";
}

std::string file_bytes(const std::string& path)
{
    std::ifstream file{path, std::ios::binary};
    EXPECT_TRUE(file.is_open()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream file{path, std::ios::binary};
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may reach the disk only here and a failure
    // then still sets the stream's state.
    file.close();
    EXPECT_TRUE(file) << "cannot write " << path;
}

// Takes the result by value so that the body can be moved out; any outcome other than a fetched
// page gives nullopt.
std::optional<std::string> body_of(FetchResult result)
{
    if (auto* page = std::get_if<FetchedPage>(&result)) {
        return std::move(page->body);
    }
    return std::nullopt;
}

std::string list_of(const std::vector<std::string>& urls)
{
    std::string list;
    for (const std::string& url : urls) {
        list += url + "\n";
    }
    return list;
}

TestDirectory::TestDirectory()
{
    std::string pattern = ::testing::TempDir() + "kestrum-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so afterwards the pattern holds the name of the real
    // directory.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a directory from " << pattern;
    }
    path = pattern;
}

TestDirectory::~TestDirectory()
{
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not let out.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string archived_response(std::string_view uri, std::string_view body, std::string_view http_fields,
                              std::string_view fields)
{
    const std::string block = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + std::string{http_fields} + "\r\n" +
                              std::string{body};
    std::string record = "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: " + std::string{uri} +
                         "\r\nWARC-Date: 2024-05-01T12:00:00Z\r\nWARC-Record-ID: <urn:uuid:" + std::string{uri} + ">\r\n";
    // Extra fields go in unchanged, so each must bring its own CRLF. If they contain
    // Content-Length, theirs stands and none is computed, which lets a test state a length of its
    // choice.
    record += fields;
    if (fields.find("Content-Length") == std::string_view::npos) {
        record += "Content-Length: " + std::to_string(block.size()) + "\r\n";
    }
    return record + "\r\n" + block + "\r\n\r\n";
}

std::string gunzipped_file(const std::string& path)
{
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> file{gzopen(path.c_str(), "rb"), gzclose};
    std::string bytes;
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return bytes;
    }
    char buffer[1 << 16];
    int read = 0;
    // gzread gives 0 at the end and a negative number on an error, which the check after the loop
    // tells apart.
    while ((read = gzread(file.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(read));
    }
    EXPECT_EQ(read, 0) << "cannot unpack " << path;
    return bytes;
}

std::string gzipped(std::string_view text, DeflateWrapping wrapping)
{
    std::optional<std::string> compressed = zlib_compressed(text, Z_BEST_COMPRESSION, wrapping);
    EXPECT_TRUE(compressed) << "zlib refused " << text.size() << " bytes";
    return std::move(compressed).value_or("");
}
