#include "tls_trust.h"

#include "fetch.h"

std::optional<Failure> set_trust(CURL* curl, const TlsTrust& trust)
{
    std::optional<Failure> failure;
    const auto set = [&](CURLoption option, auto value) {
        if (!failure) {
            failure = set_option(curl, option, value);
        }
    };
    if (trust.cacert || trust.capath) {
        set(CURLOPT_CAINFO, trust.cacert ? trust.cacert->c_str() : nullptr);
        set(CURLOPT_CAPATH, trust.capath ? trust.capath->c_str() : nullptr);
    }
    if (trust.insecure) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return failure;
}

// libcurl's words for a certificate it did not trust ("SSL certificate problem: self-signed
// certificate") do not say what would make kestrum trust it.
std::string_view untrusted_certificate_hint(CURLcode result) noexcept
{
    return result == CURLE_PEER_FAILED_VERIFICATION
               ? "; --cacert FILE or --capath DIR trusts other certificates, --insecure skips the check"
               : "";
}
