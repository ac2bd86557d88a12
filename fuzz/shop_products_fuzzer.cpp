// Feeds arbitrary bytes to the shop products detector as a parsed page and holds every entry to
// what a product of the report must be: never both the name and the price placeholder; a name
// without blanks at its ends or runs of white space inside; a url that is the href of one of the
// page's links, as written; and the document's list of elements, which the detector reads, as
// listing_problem wants it after the run. Any crash, sanitizer finding or broken entry aborts
// with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "listed_elements.h"
#include "extract.h"
#include "xml_arena.h"

namespace {

// The URL the page is reported for, and fetched from: its links resolve against it.
constexpr std::string_view fuzz_url = "https://shop.example/list";

std::string_view text_of(const xmlChar* text)
{
    return text == nullptr ? std::string_view{} : std::string_view{reinterpret_cast<const char*>(text)};
}

// Every href value of the document's elements (as the parser stores it), and every content
// value: microdata and JSON-LD links come from those and from script text, so a url is checked
// against the page's bytes as well.
std::set<std::string> attribute_values(xmlNode* root)
{
    std::set<std::string> values;
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        for (; node != nullptr; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) {
                continue;
            }
            for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
                if (attr->children != nullptr && attr->children->type == XML_TEXT_NODE) {
                    std::string_view value = text_of(attr->children->content);
                    values.emplace(value);
                    // The detector gives a link without the blanks around it.
                    while (!value.empty() && value.front() == ' ') {
                        value.remove_prefix(1);
                    }
                    while (!value.empty() && value.back() == ' ') {
                        value.remove_suffix(1);
                    }
                    values.emplace(value);
                } else {
                    values.emplace();
                }
            }
            if (node->children != nullptr) {
                stack.push_back(node->children);
            }
        }
    }
    return values;
}

// The white space the detector collapses: ASCII blanks and controls 0x09-0x0D, 0x1C-0x1F, and
// no-break space.
bool is_space_at(std::string_view text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) ||
           (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0);
}

std::string problem_with(std::string_view name)
{
    if (name.empty()) {
        return "empty name";
    }
    if (is_space_at(name, 0) || name.back() == ' ' || name.back() == '\t' || name.back() == '\n') {
        return "blank at an end of the name";
    }
    bool after_space = false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const bool space = is_space_at(name, at);
        if (space && after_space) {
            return "run of white space in the name";
        }
        if (space && name[at] != ' ') {
            return "white space other than a blank in the name";
        }
        after_space = space;
    }
    return {};
}

bool contains_ignoring_case(std::string_view text, std::string_view part)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && lower(text[at + i]) == part[i]) {
            ++i;
        }
        if (i == part.size()) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void fail(const std::string& what, const Product& product)
{
    std::fprintf(stderr, "broken product entry: %s\n  name: [%s]\n  price: [%s]\n  url: [%s]\n", what.c_str(),
                 product.name.c_str(), product.price.c_str(), product.url.c_str());
    std::abort();
}

}  // namespace

// libxml2 set up as kestrum sets it up, its arena included, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const XmlLibrary xml_library;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (std::size_t{1} << 24)) {
        return 0;
    }
    const std::string_view page{reinterpret_cast<const char*>(data), size};
    const Document document = parse_page(page);
    xmlNode* root = document.root();
    const auto products =
        extract_report(fuzz_url, fuzz_url, document, ReportMembers{.products = ProductsMode::shop}).products;
    if (const std::string problem = listing_problem(document); !problem.empty()) {
        std::fprintf(stderr, "shop_products_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    if (products) {
        if (products->empty()) {
            std::fputs("an empty product list instead of none\n", stderr);
            std::abort();
        }
        const std::set<std::string> values = attribute_values(root);
        const bool has_jsonld = contains_ignoring_case(page, "ld+json");
        for (const Product& product : *products) {
            if (product.name == "<no-name>" && product.price == "<no-price>") {
                fail("neither name nor price", product);
            }
            if (product.name != "<no-name>") {
                if (const std::string problem = problem_with(product.name); !problem.empty()) {
                    fail(problem, product);
                }
            }
            // A card's url is an href as the parser holds it, a microdata url an href or content
            // value. A JSON-LD url is a JSON string, escapes decoded: only on pages with such a
            // block may a url be something else.
            if (product.url != "<no-link>" && !values.contains(product.url) && !has_jsonld) {
                fail("url that is no link of the page", product);
            }
        }
    }
    xmlCleanupParser();
    return 0;
}
