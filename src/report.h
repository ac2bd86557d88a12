// The report line: a Report rendered as one line of JSON, and written to standard output in one
// piece.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract.h"
#include "failure.h"

// The text as a complete JSON string literal, quotes included. The text ends at its first NUL,
// as every text from the command line and from libxml2 does. Valid UTF-8 is copied unchanged;
// every piece that is not (a maximal invalid subpart) is written as U+FFFD, so the result is
// valid UTF-8 JSON whatever the bytes.
std::string json_escape(std::string_view text);

// A meta or Open Graph list as one JSON object, appended to `out`: each entry's whole key as the
// member name, its value less the blanks and tabs that open it; "null" for no list.
void render_kv_json(std::string& out, const std::optional<std::vector<KeyValue>>& list);

// A product list as a JSON array of {"name","price","url"} objects, appended to `out`: each field
// less the blanks and tabs at its outer ends (the name's end, both ends of the price, the url's
// start); with --products=auto {"name","price","url","amount","currency"}, the last two each a
// string or null. "null" for no list.
void render_products_json(std::string& out, const std::optional<std::vector<Product>>& products,
                          ProductsMode mode = ProductsMode::classic);

// The report as one line of JSON: its seven members in order, then those the options asked for
// (preview, product, then http_status, final_url and content_type when the report holds what the
// server said), no white space between tokens, and a newline at the end. The URLs show every byte that is not part of valid UTF-8 as %XX, so that
// the line is valid JSON whatever bytes the URL was given with.
std::string render_report(const Report& report);

// The line that stands for a page that gave no report: {"url":<url>,"error":<reason>,
// "error_kind":<kind>} and a newline, both texts escaped as in a report and shown with the bytes
// that are not UTF-8 as %XX. The url is the whole URL, a NUL byte in it included (as \u0000).
// A failure that says where its web archive's record is has a "warc" member after error_kind,
// as a report has.
std::string render_error_line(std::string_view url, const Failure& failure);

// Writes the line to the file descriptor in one write(2) call, so that runs sharing one output
// file cannot interleave; a partial or interrupted write is carried on from where it stopped.
// False when the descriptor did not take all of it, with errno saying why.
bool write_report(int fd, std::string_view line) noexcept;
