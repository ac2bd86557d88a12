// The report writer of kestrum's entry point, declared here so that the tests and the fuzzer
// can render reports into memory.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scraper.h"

// The text as a complete JSON string literal, quotes included. The text ends at its first NUL,
// as every text from the command line and from libxml2 does. Bytes from 0x80 up are copied
// unchanged: the result is valid JSON whenever the text is valid UTF-8.
std::string json_escape(std::string_view text);

// A meta or Open Graph list as one JSON object: each entry's whole key as the member name, its
// value less the blanks and tabs that open it; "null" for no list.
void print_kv_json(std::FILE* out, const std::optional<std::vector<KeyValue>>& list);

// A product list as a JSON array of {"name","price","url"} objects, each field less the blanks
// and tabs at its outer ends (the name's end, both ends of the price, the url's start); "null"
// for no list.
void print_products_json(std::FILE* out, const std::optional<std::vector<Product>>& products);

// Runs the six extractors over the page one after another and writes the report line, member by
// member, as each extractor returns.
void print_report(std::FILE* out, std::string_view url, std::string_view page);
