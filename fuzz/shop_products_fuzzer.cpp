// Feeds arbitrary bytes to the shop products detector as a page a server sends (served_page.h),
// decoded and parsed, reported for and fetched from an https URL, and holds every entry to what a
// product of the report must be: never both the name and the price placeholder; a name and a
// price without blanks at their ends or runs of white space inside; a url that is an absolute
// http or https URL, one of the page's attribute values resolved against the page's URL (or its
// base); an amount that is a plain decimal and a currency of three capitals, the currency only
// beside an amount; and the document's list of elements, which the detector reads, as
// listing_problem wants it after the run. Any crash, sanitizer finding or broken entry aborts
// with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "extract.h"
#include "listed_elements.h"
#include "served_page.h"
#include "url_resolution.h"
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

// What is wrong with a name's or a price's text (`what` says which).
std::string problem_with(std::string_view text, const std::string& what)
{
    if (text.empty()) {
        return "empty " + what;
    }
    if (is_space_at(text, 0) || text.back() == ' ' || text.back() == '\t' || text.back() == '\n') {
        return "blank at an end of the " + what;
    }
    bool after_space = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool space = is_space_at(text, at);
        if (space && after_space) {
            return "run of white space in the " + what;
        }
        if (space && text[at] != ' ') {
            return "white space other than a blank in the " + what;
        }
        after_space = space;
    }
    return {};
}

// Whether the text is an absolute http or https URL with a host and no white space in it.
bool is_web_link(std::string_view url)
{
    const std::size_t rest = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
    if (rest == 0 || url.find_first_of(" \t\n\r\f") != std::string_view::npos) {
        return false;
    }
    const std::string_view host = url.substr(rest, url.find_first_of("/?#", rest) - rest);
    return !host.empty();
}

bool is_plain_decimal(std::string_view text)
{
    const std::size_t point = text.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(text.substr(0, point)) && (point == std::string_view::npos || digits(text.substr(point + 1)));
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
    std::fprintf(stderr, "broken product entry: %s\n  name: [%s]\n  price: [%s]\n  url: [%s]\n  amount: [%s]\n  currency: [%s]\n",
                 what.c_str(), product.name.c_str(), product.price.c_str(), product.url.c_str(),
                 product.amount.value_or("null").c_str(), product.currency.value_or("null").c_str());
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
    const PageText text = decoded(served_page(data, size));
    const std::string_view page = text.text;
    const Document document = parsed(text);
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
        // The page's attribute values resolved as a browser follows links: against its first
        // <base href>, else its URL.
        std::optional<std::string_view> base_href;
        for (const xmlNode* element : document.elements) {
            if (is_element(element, "base") && (base_href = attribute(element, "href"))) {
                break;
            }
        }
        const std::string base = page_base_url(base_href, fuzz_url);
        std::set<std::string> links;
        for (const std::string& value : attribute_values(root)) {
            if (auto resolved = web_url(value, base)) {
                links.insert(std::move(*resolved));
            }
        }
        const bool has_jsonld = contains_ignoring_case(page, "ld+json");
        for (const Product& product : *products) {
            if (product.name == "<no-name>" && product.price == "<no-price>") {
                fail("neither name nor price", product);
            }
            if (product.name != "<no-name>") {
                if (const std::string problem = problem_with(product.name, "name"); !problem.empty()) {
                    fail(problem, product);
                }
            }
            if (product.price != "<no-price>") {
                if (const std::string problem = problem_with(product.price, "price"); !problem.empty()) {
                    fail(problem, product);
                }
            }
            if (product.url != "<no-link>" && !is_web_link(product.url)) {
                fail("url that is no absolute http or https URL", product);
            }
            // A card's url is an href of the page, a microdata url an href or content value, each
            // resolved. A JSON-LD url is a JSON string, escapes decoded: only on pages with such a
            // block may a url be something else.
            if (product.url != "<no-link>" && !links.contains(product.url) && !has_jsonld) {
                fail("url that is no link of the page", product);
            }
            if (product.amount && !is_plain_decimal(*product.amount)) {
                fail("amount that is no plain decimal", product);
            }
            if (product.currency && (product.currency->size() != 3 ||
                                     product.currency->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)) {
                fail("currency that is no ISO 4217 code", product);
            }
            if (product.currency && !product.amount) {
                fail("currency without an amount", product);
            }
        }
    }
    xmlCleanupParser();
    return 0;
}
