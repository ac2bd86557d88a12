// Bytes for and from the tests: texts made of a repeated piece, what a renderer writes to a
// stream, and whole files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// The piece `count` times over.
std::string repeated(std::string_view piece, std::size_t count);

// Everything `render` writes to the stream it is given, captured in memory.
template <typename Render>
std::string rendered(Render&& render)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&bytes, &size);
    if (stream == nullptr) {
        return {};
    }
    render(stream);
    // The buffer belongs to the stream until it is closed, and to the caller after that.
    std::fclose(stream);
    const std::unique_ptr<char, decltype(&std::free)> owned{bytes, &std::free};
    return std::string{bytes, size};
}

// The file's bytes; a file that cannot be read fails the test that needs it.
std::string file_bytes(const std::string& path);

// Writes the bytes as the whole file; a file that cannot be written fails the test.
void write_file(const std::string& path, std::string_view bytes);
