// budget_overshoot PAGE...: how far a page's parse and extraction go past a memory budget before
// they stop. libxml2 is never refused memory: its parse is stopped when it passes the budget, and
// what it allocates before it sees the stop is more than the budget allowed. For each page, in
// both product modes, the budget is set at 1 byte and at every sixteenth of what the page needs,
// and the most the page held is compared with it.
//
// Prints the budget batch mode gives a page on this machine, then one line per page and mode:
// its size, what it needs, and the largest overshoot seen, in MiB and in page sizes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "document.h"
#include "extract.h"
#include "page_memory.h"
#include "parse_workers.h"

namespace {

// The most the page held under the budget (std::nullopt: everything the page needs).
std::size_t peak_under(const std::string& page, ProductsMode mode, std::optional<std::size_t> budget)
{
    const PageMemoryBudget counted{budget ? budget : std::optional<std::size_t>{SIZE_MAX}};
    try {
        const Document document = parse_page(page);
        if (!counted.exceeded()) {
            const Report report = extract_report("https://shop.example/", "https://shop.example/", document, {.products = mode});
        }
    } catch (const PageMemoryExceeded&) {
    }
    return counted.peak();
}

}  // namespace

int main(int argc, char** argv)
{
    const XmlLibrary xml_library;
    const unsigned workers = parse_workers(std::thread::hardware_concurrency());
    std::printf("batch default: %zu MiB a page (%u workers)\n", batch_page_memory_budget(workers) >> 20, workers);
    constexpr double mib = 1 << 20;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file{argv[i], std::ios::binary};
        const std::string page{std::istreambuf_iterator<char>{file}, {}};
        for (const ProductsMode mode : {ProductsMode::classic, ProductsMode::shop}) {
            const std::size_t needed = peak_under(page, mode, std::nullopt);
            // Below about twice the page (four times for UTF-16) the budget is passed by libxml2's
            // own copy of the page, made before the parse starts; above that, by what the parse
            // allocates before it sees the stop.
            double worst = 0;
            double worst_above_copy = 0;
            for (std::size_t sixteenths = 0; sixteenths < 16; ++sixteenths) {
                const std::size_t budget = std::max<std::size_t>(1, needed * sixteenths / 16);
                const double over = static_cast<double>(peak_under(page, mode, budget)) - static_cast<double>(budget);
                worst = std::max(worst, over);
                if (budget >= 4 * page.size()) {
                    worst_above_copy = std::max(worst_above_copy, over);
                }
            }
            std::printf("%s %s: %.1f MiB page, needs %.1f MiB, overshoot at most %.1f MiB (%.2f x the page), "
                        "%.1f MiB with budgets of 4 x the page or more\n",
                        argv[i], mode == ProductsMode::shop ? "auto" : "classic", static_cast<double>(page.size()) / mib,
                        static_cast<double>(needed) / mib, worst / mib, worst / static_cast<double>(page.size()),
                        worst_above_copy / mib);
        }
    }
}
