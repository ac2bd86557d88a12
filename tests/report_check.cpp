#include "report_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "extract.h"
#include "failure.h"
#include "page_report.h"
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

// Whether the text is an absolute http or https URL with a host: what every URL member of a
// preview or a product must be.
bool is_absolute_web_url(const std::string& url)
{
    std::string_view rest = url;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else {
        return false;
    }
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    return !host.empty() && host.find_first_of(" \t\n\r") == std::string_view::npos;
}

// A text member of a preview or a product: white space collapsed and trimmed, never empty.
bool is_collapsed_text(const std::string& text)
{
    return !text.empty() && text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string::npos &&
           text.find_first_of("\t\n\r") == std::string::npos;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal number: digits, optionally a point and more digits.
bool is_plain_decimal(std::string_view text)
{
    const std::size_t point = text.find('.');
    return is_digits(text.substr(0, point)) && (point == std::string_view::npos || is_digits(text.substr(point + 1)));
}

struct MemberRule {
    const char* name;
    bool (*holds)(const std::string&);  // what a string value must be; null: any collapsed text
};

// An object of exactly these members in this order, each null or a string the rule allows.
std::string object_problem(const Json& value, const std::string& member, std::initializer_list<MemberRule> rules)
{
    if (!value.is_object() || value.size() != rules.size()) {
        return member + " is not an object of exactly its " + std::to_string(rules.size()) + " members";
    }
    auto rule = rules.begin();
    for (const auto& [key, field] : value.items()) {
        const std::string where = member + "." + rule->name;
        if (key != rule->name) {
            return member + " has the member " + key + " where " + rule->name + " belongs";
        }
        if (!field.is_null()) {
            if (!field.is_string()) {
                return where + " is neither a string nor null";
            }
            const std::string& text = field.get_ref<const std::string&>();
            if (rule->holds != nullptr ? !rule->holds(text) : !is_collapsed_text(text)) {
                return where + " is not what it must be: " + text;
            }
        }
        ++rule;
    }
    return "";
}

bool is_iso_date(const std::string& text)
{
    return text.size() >= 10 && is_digits(text.substr(0, 4)) && text[4] == '-' && is_digits(text.substr(5, 2)) &&
           text[7] == '-' && is_digits(text.substr(8, 2)) && (text.size() == 10 || text[10] == 'T');
}

bool is_language_tag(const std::string& text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string preview_problem(const Json& value)
{
    return object_problem(value, "preview",
                          {{"url", is_absolute_web_url}, {"title", nullptr}, {"description", nullptr},
                           {"image", is_absolute_web_url}, {"site_name", nullptr}, {"lang", is_language_tag},
                           {"favicon", is_absolute_web_url}, {"author", nullptr}, {"published", is_iso_date},
                           {"type", nullptr}, {"feed", is_absolute_web_url}, {"oembed", is_absolute_web_url},
                           {"video", is_absolute_web_url}, {"logo", is_absolute_web_url}, {"image_alt", nullptr},
                           {"blocked", nullptr}});
}

bool is_currency_code(const std::string& text)
{
    return text.size() == 3 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_availability(const std::string& text)
{
    static const std::string terms[] = {"InStock", "OutOfStock", "PreOrder", "BackOrder", "Discontinued",
                                        "InStoreOnly", "LimitedAvailability", "OnlineOnly", "SoldOut", "PreSale",
                                        "Reserved"};
    return std::ranges::find(terms, text) != std::end(terms);
}

bool is_plain_decimal_text(const std::string& text)
{
    return is_plain_decimal(text);
}

bool is_count(const std::string& text)
{
    return is_digits(text);
}

bool is_identifier(const std::string& text)
{
    return is_collapsed_text(text) && text.size() <= 64;
}

// A product entry's link with --products=auto: its placeholder, or an absolute http or https URL
// (a file URL on a page read from a file).
bool is_resolved_link(const std::string& url)
{
    return url == "<no-link>" || is_absolute_web_url(url) || (url.starts_with("file:///") && is_collapsed_text(url));
}

// A product's name or price with --products=auto: its placeholder or a collapsed text.
bool is_entry_text(const std::string& text)
{
    return text == "<no-name>" || text == "<no-price>" || is_collapsed_text(text);
}

// The products member: null, or an array of at least one entry, all of one of two shapes. The
// class rules give {"name","price","url"}, three strings as the page writes them; --products=auto
// gives {"name","price","url","amount","currency"}: collapsed texts or placeholders, a resolved
// link, a plain decimal amount and an ISO 4217 code, the last two each or null.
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
    static const std::string classic_fields[] = {"name", "price", "url"};
    static const std::string auto_fields[] = {"name", "price", "url", "amount", "currency"};
    const bool auto_shape = value[0].is_object() && value[0].size() == std::size(auto_fields);
    const std::span<const std::string> fields = auto_shape ? std::span<const std::string>{auto_fields} : std::span<const std::string>{classic_fields};
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& product = value[i];
        const std::string where = "products[" + std::to_string(i) + "]";
        if (!product.is_object() || product.size() != fields.size()) {
            return where + (auto_shape ? " is not an object of exactly name, price, url, amount and currency"
                                       : " is not an object of exactly name, price and url");
        }
        std::size_t at = 0;
        for (const auto& [key, field] : product.items()) {
            if (key != fields[at++]) {
                return where + " has the member " + key + " where " + fields[at - 1] + " belongs";
            }
            if (at > 3 && field.is_null()) {
                continue;
            }
            if (!field.is_string()) {
                return where + "." + key + " is not a string";
            }
            const std::string& text = field.get_ref<const std::string&>();
            const bool holds = !auto_shape || (key == "url"      ? is_resolved_link(text)
                                               : key == "amount" ? is_plain_decimal(text)
                                               : key == "currency" ? is_currency_code(text)
                                                                   : is_entry_text(text));
            if (!holds) {
                return where + "." + key + " is not what that member holds: " + text;
            }
        }
    }
    return "";
}

std::string product_problem(const Json& value)
{
    if (value.is_null()) {
        return "";
    }
    return object_problem(value, "product",
                          {{"name", nullptr}, {"brand", nullptr}, {"sku", is_identifier}, {"gtin", is_identifier},
                           {"mpn", is_identifier}, {"price", is_plain_decimal_text}, {"currency", is_currency_code},
                           {"availability", is_availability}, {"image", is_absolute_web_url},
                           {"url", is_absolute_web_url}, {"rating", is_plain_decimal_text}, {"rating_count", is_count}});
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

// The line as a JSON value, or what keeps it from being one line of strict UTF-8 JSON; `what`
// names the line in the problem ("the report", "the error line").
std::variant<Json, std::string> parsed_line(std::string_view line, const std::string& what)
{
    if (line.empty() || line.back() != '\n') {
        return what + " does not end with a newline";
    }
    if (line.find('\n') != line.size() - 1) {
        return what + " is not a single line";
    }
    if (!is_valid_utf8(line)) {
        return what + " is not valid UTF-8";
    }
    try {
        // A member named twice counts once: a page may repeat a meta key.
        return Json::parse(line.substr(0, line.size() - 1));
    } catch (const Json::parse_error& error) {
        return what + " is not JSON: " + error.what();
    }
}

}  // namespace

std::string report_problem(std::string_view report, std::string_view url)
{
    std::variant<Json, std::string> line = parsed_line(report, "the report");
    if (const auto* problem = std::get_if<std::string>(&line)) {
        return *problem;
    }
    Json& parsed = std::get<Json>(line);
    if (!parsed.is_object()) {
        return "the report is not a JSON object";
    }
    static const std::string members[] = {"url", "title", "h1", "meta", "og", "jsonld_product", "products"};
    if (parsed.size() < std::size(members)) {
        return "the report has " + std::to_string(parsed.size()) + " members instead of 7";
    }
    // After the seven, those options add, each at most once and in this order; what the server
    // said comes as its three members or not at all, and where a web archive's record is only
    // with them.
    static const std::string later[] = {"preview", "product", "http_status", "final_url", "content_type", "warc"};
    std::size_t at = 0;
    std::size_t next_later = 0;
    std::size_t server_members = 0;
    for (const auto& [key, value] : parsed.items()) {
        if (at < std::size(members)) {
            if (key != members[at]) {
                return "member " + std::to_string(at + 1) + " is " + key + " instead of " + members[at];
            }
        } else {
            const auto found = std::find(std::begin(later) + static_cast<std::ptrdiff_t>(next_later), std::end(later), key);
            if (found == std::end(later)) {
                return "member " + std::to_string(at + 1) + " is " + key + ", which has no place there";
            }
            next_later = static_cast<std::size_t>(found - std::begin(later)) + 1;
            server_members += next_later > 2 && next_later < 6 ? 1 : 0;
            if (key == "warc" && (server_members != 3 || !value.is_object())) {
                return "warc is not an object after http_status, final_url and content_type";
            }
        }
        ++at;
    }
    if (server_members != 0 && server_members != 3) {
        return "http_status, final_url and content_type do not come together";
    }
    // A URL that is not UTF-8 is shown with those bytes as %XX, which only the report's own
    // tests check.
    if (!parsed["url"].is_string() || (is_valid_utf8(url) && parsed["url"].get<std::string>() != url)) {
        return "url is not the URL the report was made for";
    }
    for (const std::string& problem :
         {string_or_null_problem(parsed["title"], "title"), string_or_null_problem(parsed["h1"], "h1"),
          key_values_problem(parsed["meta"], "meta"), key_values_problem(parsed["og"], "og"),
          string_or_null_problem(parsed["jsonld_product"], "jsonld_product"), products_problem(parsed["products"]),
          parsed.contains("preview") ? preview_problem(parsed["preview"]) : "",
          parsed.contains("product") ? product_problem(parsed["product"]) : ""}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

std::string error_line_problem(std::string_view line, std::string_view url)
{
    std::variant<Json, std::string> read = parsed_line(line, "the error line");
    if (const auto* problem = std::get_if<std::string>(&read)) {
        return *problem;
    }
    Json& parsed = std::get<Json>(read);
    static const std::string members[] = {"url", "error", "error_kind", "warc"};
    std::size_t at = 0;
    for (const auto& [key, value] : parsed.items()) {
        if (at == std::size(members) || key != members[at]) {
            return "member " + std::to_string(at + 1) + " is " + key;
        }
        ++at;
    }
    if (at < 3) {
        return "the error line has " + std::to_string(at) + " members";
    }
    if (!parsed["url"].is_string() || (is_valid_utf8(url) && parsed["url"].get<std::string>() != url)) {
        return "url is not the URL the line was made for";
    }
    if (!parsed["error"].is_string() || parsed["error"].get<std::string>().empty()) {
        return "error is not a reason";
    }
    bool known_kind = false;
    for (int kind = 0; kind <= static_cast<int>(ErrorKind::other); ++kind) {
        known_kind = known_kind || (parsed["error_kind"].is_string() &&
                                    parsed["error_kind"].get<std::string>() == name_of(static_cast<ErrorKind>(kind)));
    }
    if (!known_kind) {
        return "error_kind is not one of the kinds";
    }
    if (at == 4 && !parsed["warc"].is_object()) {
        return "warc is not an object";
    }
    return "";
}

std::string report_in_memory(std::string_view url, std::string_view page)
{
    return report_in_memory(url, page, {});
}

std::string report_in_memory(std::string_view url, std::string_view page, const ReportMembers& members,
                             std::optional<std::string> content_type)
{
    FetchedPage fetched;
    fetched.body = page;
    fetched.final_url = url;
    fetched.content_type = std::move(content_type);
    Options options;
    options.products = members.products;
    options.preview = members.preview;
    options.product = members.product;
    PageLine line = page_report_line(std::string{url}, std::move(fetched), options);
    if (auto* report = std::get_if<std::string>(&line)) {
        return std::move(*report);
    }
    return "";  // no report at all, which report_problem rejects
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
