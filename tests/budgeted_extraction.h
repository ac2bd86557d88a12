// A parsed page's extraction counted by a page memory budget, for the tests that hold the
// extraction to its budget: what it needs with none, and whether a smaller one stops it in time.
#pragma once

#include <cstddef>
#include <string_view>

#include "document.h"
#include "extract.h"

// The most the extraction of the document, with `members`, holds at once, in bytes.
std::size_t extraction_peak(std::string_view url, const Document& document, const ReportMembers& members);

// Expects the extraction under `budget`, below the `needs` bytes it takes with none, to be
// stopped at the allocation that passes the budget: refused, the budget passed, and never more
// held than the budget.
void expect_stopped_at_budget(std::size_t budget, std::size_t needs, std::string_view url, const Document& document,
                              const ReportMembers& members);
