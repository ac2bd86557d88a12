// floor [--parses N] URL: the work no design of kestrum can avoid, and nothing else: libcurl's
// global set-up, one transfer of the URL into memory, libcurl's clean-up, then one parse of the
// body and freeing the document and the parser's global state. It prints nothing; kestrum's time
// and memory are measured against it. --parses 6 parses the body six times over, as kestrum did
// when every extractor parsed the page afresh, for the history of the figures.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

namespace {

template <auto Free>
struct Deleter {
    void operator()(auto* handle) const noexcept { Free(handle); }
};
using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using XmlDoc = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;

std::size_t append_body(char* bytes, std::size_t item_size, std::size_t item_count, void* body) noexcept
{
    const std::size_t length = item_size * item_count;
    try {
        static_cast<std::string*>(body)->append(bytes, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// Downloads the URL into `body` between libcurl's global set-up and clean-up.
bool fetch(const char* url, std::string& body)
{
    curl_global_init(CURL_GLOBAL_ALL);
    CURLcode result = CURLE_FAILED_INIT;
    if (const CurlEasy handle{curl_easy_init()}) {
        curl_easy_setopt(handle.get(), CURLOPT_URL, url);
        curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
        result = curl_easy_perform(handle.get());
    }
    curl_global_cleanup();
    return result == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    int parses = 1;
    if (argc == 4 && std::string_view{argv[1]} == "--parses") {
        parses = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || parses < 1) {
        std::fputs("Usage: floor [--parses N] <url>\n", stderr);
        return 2;
    }
    std::string body;
    if (!fetch(argv[1], body)) {
        std::fprintf(stderr, "Failed to fetch URL: %s\n", argv[1]);
        return 1;
    }
    if (body.empty() || body.size() > static_cast<std::size_t>(INT_MAX)) {
        return 0;
    }
    for (int parse = 0; parse < parses; ++parse) {
        {
            const XmlDoc document{htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)};
        }
        xmlCleanupParser();
    }
    return 0;
}
