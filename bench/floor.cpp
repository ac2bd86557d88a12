// floor URL: the work kestrum's design cannot avoid and nothing else. libcurl's global set-up,
// one transfer of the URL into memory, libcurl's clean-up, then six parses of the body, each
// followed by freeing the document and the parser's global state. It prints nothing; kestrum's
// time and memory are measured against it.
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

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
    if (argc != 2) {
        std::fputs("Usage: floor <url>\n", stderr);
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
    for (int parse = 0; parse < 6; ++parse) {
        {
            const XmlDoc document{htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)};
        }
        xmlCleanupParser();
    }
    return 0;
}
