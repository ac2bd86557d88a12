// kestrum URL: downloads one page and prints a one-line JSON report of it.
//
// The run is a pipeline: fetch the page, parse it once, extract the report's members from that
// one tree, render the report as one line, write it in one piece. Nothing reaches standard output
// before the line is whole, so every failure leaves it empty.
//
// Exit status: 0 the report was written; 1 the download failed, or memory ran out; 2 wrong
// argument count; 3 the report could not be written to standard output.
#include <cstdio>
#include <new>
#include <string>

#include <unistd.h>

#include "document.h"
#include "extract.h"
#include "fetch.h"
#include "out_of_memory.h"
#include "report.h"
#include "xml_arena.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        // Linux runs a program started with an empty argument vector with the one argument "",
        // so an empty name counts as no name.
        const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        std::fprintf(stderr, "Usage: %s <url>\n", named ? argv[0] : "kestrum");
        return 2;
    }
    const XmlLibrary xml_library;  // before any other use of libxml2
    const CurlLibrary curl_library;
    try {
        const std::string url = argv[1];
        const std::optional<std::string> page = fetch_url(url);
        if (!page) {
            std::fprintf(stderr, "Failed to fetch URL: %s\n", url.c_str());
            return 1;
        }
        const Report report = extract_report(url, parse_page(*page));
        if (!write_report(STDOUT_FILENO, render_report(report))) {
            std::fputs("Failed to write report\n", stderr);
            return 3;
        }
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
    return 0;
}
