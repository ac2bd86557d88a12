// What a failed transfer was, from libcurl's result: its kind, and its reason in libcurl's words
// where they say what happened, in kestrum's where they blame the wrong party or say too little.
#pragma once

#include <optional>

#include <curl/curl.h>

#include "failure.h"

struct Transfer;

// The failure of the finished transfer, std::nullopt when it gave a page. A reply libcurl took
// for whole while it broke off inside its head is a cut one.
std::optional<Failure> transfer_failure(CURL* curl, CURLcode result, const Transfer& transfer);

// Whether libcurl ended the transfer as a receive error while it refused the reply for what it
// holds (past one of libcurl's limits, or a broken chunk size): a server that sent it once sends
// it again.
bool refused_by_libcurl(CURLcode result, const Transfer& transfer) noexcept;
