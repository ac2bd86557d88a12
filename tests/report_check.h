// The shape every report line must have, whatever page it came from: one line ended by exactly
// one newline, and a JSON object with the seven members in their order, each of its type, then
// those options add (preview, product, and http_status, final_url and content_type together), in
// their order. Used by the hostile-page tests, the corpus tests and the fuzzer, so all hold
// reports to the same standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ReportMembers;

// What is wrong with `report`, a report printed for `url`; the empty text when nothing is. The
// line must be valid UTF-8 (decoded strictly) and valid JSON, whatever bytes the page held.
std::string report_problem(std::string_view report, std::string_view url);

// What is wrong with `line`, an error line printed for `url`; the empty text when nothing is:
// one line of strict UTF-8 JSON, an object of url, error (not empty) and error_kind (one of the
// kinds) in that order, then at most a warc object.
std::string error_line_problem(std::string_view line, std::string_view url);

// Where two byte strings first differ, with both sizes; the empty text when they are equal. For
// comparing texts of megabytes without printing them.
std::string first_difference(std::string_view actual, std::string_view expected);

// The report line kestrum gives for the page (read from a file, so with no Content-Type), built
// in memory; the page's URL is its final URL.
std::string report_in_memory(std::string_view url, std::string_view page);
// The same with the members the options add, and the Content-Type a server sent it with.
std::string report_in_memory(std::string_view url, std::string_view page, const ReportMembers& members,
                             std::optional<std::string> content_type = std::nullopt);
