#include "report_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "report.h"
#include "test_bytes.h"

namespace {

using Json = nlohmann::ordered_json;

std::string string_or_null_problem(const Json& value, const std::string& member)
{
    return value.is_string() || value.is_null() ? "" : member + " is neither a string nor null";
}

// A meta or Open Graph member: null, or an object of strings that holds at least one entry (a
// page without any gives null, never an empty object).
std::string key_values_problem(const Json& value, const std::string& member)
{
    if (value.is_null()) {
        return "";
    }
    if (!value.is_object()) {
        return member + " is neither an object nor null";
    }
    if (value.empty()) {
        return member + " is an empty object instead of null";
    }
    for (const auto& [key, entry] : value.items()) {
        if (!entry.is_string()) {
            return member + "[" + key + "] is not a string";
        }
    }
    return "";
}

std::string products_problem(const Json& value)
{
    if (value.is_null()) {
        return "";
    }
    if (!value.is_array()) {
        return "products is neither an array nor null";
    }
    if (value.empty()) {
        return "products is an empty array instead of null";
    }
    static const std::string fields[] = {"name", "price", "url"};
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& product = value[i];
        const std::string where = "products[" + std::to_string(i) + "]";
        if (!product.is_object() || product.size() != std::size(fields)) {
            return where + " is not an object of exactly name, price and url";
        }
        std::size_t at = 0;
        for (const auto& [key, field] : product.items()) {
            if (key != fields[at++]) {
                return where + " has the member " + key + " where " + fields[at - 1] + " belongs";
            }
            if (!field.is_string()) {
                return where + "." + key + " is not a string";
            }
        }
    }
    return "";
}

// Whether the text is valid UTF-8: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF. Written apart from the report's own reading of UTF-8, so
// that the check does not share its faults.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xf0) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xe0) {
            length = 3;
            code = lead & 0x0fu;
        } else if (lead >= 0xc0) {
            length = 2;
            code = lead & 0x1fu;
        } else if (lead >= 0x80) {
            return false;
        }
        if (lead > 0xf4 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (next & 0x3fu);
        }
        constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string report_problem(std::string_view report, std::string_view url)
{
    if (report.empty() || report.back() != '\n') {
        return "the report does not end with a newline";
    }
    if (report.find('\n') != report.size() - 1) {
        return "the report is not a single line";
    }
    if (!is_valid_utf8(report)) {
        return "the report is not valid UTF-8";
    }
    Json parsed;
    try {
        // A member named twice counts once: a page may repeat a meta key.
        parsed = Json::parse(report.substr(0, report.size() - 1));
    } catch (const Json::parse_error& error) {
        return std::string{"the report is not JSON: "} + error.what();
    }
    if (!parsed.is_object()) {
        return "the report is not a JSON object";
    }
    static const std::string members[] = {"url", "title", "h1", "meta", "og", "jsonld_product", "products"};
    if (parsed.size() != std::size(members)) {
        return "the report has " + std::to_string(parsed.size()) + " members instead of 7";
    }
    std::size_t at = 0;
    for (const auto& [key, value] : parsed.items()) {
        if (key != members[at]) {
            return "member " + std::to_string(at + 1) + " is " + key + " instead of " + members[at];
        }
        ++at;
    }
    // A URL that is not UTF-8 is shown with those bytes as %XX, which only the report's own
    // tests check.
    if (!parsed["url"].is_string() || (is_valid_utf8(url) && parsed["url"].get<std::string>() != url)) {
        return "url is not the URL the report was made for";
    }
    for (const std::string& problem :
         {string_or_null_problem(parsed["title"], "title"), string_or_null_problem(parsed["h1"], "h1"),
          key_values_problem(parsed["meta"], "meta"), key_values_problem(parsed["og"], "og"),
          string_or_null_problem(parsed["jsonld_product"], "jsonld_product"), products_problem(parsed["products"])}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

std::string report_in_memory(std::string_view url, std::string_view page)
{
    return render_report(extract_report(url, url, parse_page(page)));
}

std::string first_difference(std::string_view actual, std::string_view expected)
{
    if (actual == expected) {
        return "";
    }
    const auto [at, unused] = std::ranges::mismatch(actual, expected);
    return "the " + std::to_string(actual.size()) + " bytes differ from the " + std::to_string(expected.size()) +
           " expected at byte " + std::to_string(at - actual.begin());
}
