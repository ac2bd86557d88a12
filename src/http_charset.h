// The charset a server names in its Content-Type header.
#pragma once

#include <optional>
#include <string>

// The charset label a Content-Type value names, when it is a plain token of letters, digits and
// "-_.:+" (never empty); what it means is for the label table of the decoding to say.
std::optional<std::string> charset_of(const std::string& content_type);
