// Whom a transfer trusts over TLS, as the options name it, and what a refused certificate's
// reason adds about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "failure.h"

// With neither a bundle nor a directory named, libcurl's defaults: the system's store.
struct TlsTrust {
    std::optional<std::string> cacert;  // a PEM bundle: the certificates trusted
    std::optional<std::string> capath;  // a directory of certificates under their hashed names
    bool insecure = false;              // the server's certificate and name are not checked at all
};

// Sets the handle to trust what `trust` names; a failure is the transfer's (libcurl refused an
// option). A bundle or a directory named replaces libcurl's defaults for both, so that nothing
// but what the user named is trusted.
std::optional<Failure> set_trust(CURL* curl, const TlsTrust& trust);

// What a failure's reason adds when libcurl did not trust the server's certificate: the
// options that would make kestrum trust it. Empty for any other result.
std::string_view untrusted_certificate_hint(CURLcode result) noexcept;
