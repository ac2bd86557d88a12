#include "transfer_url.h"

#include "out_of_memory.h"
#include "page_memory.h"

namespace {

using CurlText = std::unique_ptr<char, Deleter<curl_free>>;

}  // namespace

CurlUrl parsed_transfer_url(const std::string& url)
{
    CurlUrl parsed{curl_url()};
    if (!parsed) {
        // libcurl is handed a refused allocation only in batch mode (curl_library.h): the URL
        // is then left for its transfer, which libcurl fails for the memory or reads itself.
        if (!pages_take_shortages_now()) {
            exit_out_of_memory();
        }
        return nullptr;
    }
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return nullptr;
    }
    return parsed;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    const CurlText owned{text};
    return std::string{text};
}
