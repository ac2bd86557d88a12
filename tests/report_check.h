// The shape every report line must have, whatever page it came from: one line ended by exactly
// one newline, and a JSON object with the seven members in their order, each of its type. Used
// by the hostile-page tests and by the fuzzer, so both hold reports to the same standard.
#pragma once

#include <string>
#include <string_view>

// What is wrong with `report`, a report printed for `url`; the empty text when nothing is. The
// line must be valid UTF-8 (decoded strictly) and valid JSON, whatever bytes the page held.
std::string report_problem(std::string_view report, std::string_view url);

// Where two byte strings first differ, with both sizes; the empty text when they are equal. For
// comparing texts of megabytes without printing them.
std::string first_difference(std::string_view actual, std::string_view expected);

// The report line kestrum gives for the page (read from a file, so with no Content-Type), built
// in memory.
std::string report_in_memory(std::string_view url, std::string_view page);
