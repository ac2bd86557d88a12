#include "budgeted_extraction.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "page_memory.h"

namespace {

// What the extraction did under a budget.
struct BudgetedExtraction {
    bool refused = false;   // an allocation was refused: PageMemoryExceeded came out of it
    bool exceeded = false;  // the budget counts itself passed
    std::size_t peak = 0;   // the most it held at once, in bytes
};

// Nothing here may allocate once the budget is passed but the extraction: the checks come after
// the budget is closed.
BudgetedExtraction extract_under_budget(std::size_t budget, std::string_view url, const Document& document,
                                        const ReportMembers& members)
{
    BudgetedExtraction result;
    const PageMemoryBudget bounded{budget};
    try {
        const Report extracted = extract_report(url, url, document, members);
    } catch (const PageMemoryExceeded&) {
        result.refused = true;
    }
    result.exceeded = bounded.exceeded();
    result.peak = bounded.peak();
    return result;
}

}  // namespace

std::size_t extraction_peak(std::string_view url, const Document& document, const ReportMembers& members)
{
    const PageMemoryBudget measured{SIZE_MAX};
    const Report extracted = extract_report(url, url, document, members);
    return measured.peak();
}

void expect_stopped_at_budget(std::size_t budget, std::size_t needs, std::string_view url, const Document& document,
                              const ReportMembers& members)
{
    const BudgetedExtraction bounded = extract_under_budget(budget, url, document, members);
    EXPECT_TRUE(bounded.refused);
    EXPECT_TRUE(bounded.exceeded);
    EXPECT_LE(bounded.peak, budget) << "of " << needs << " the extraction needs";
}
