// Ids as shops label them in the page's text ("SKU: AB-12", "Item # 101095", "Art.-Nr. 4711"):
// the label table and the readers of a labelled text.
#include "labelled_ids.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ascii.h"
#include "text.h"

namespace {

// The labels shops write before a product's ids, lower case, longer before the shorter ones they
// begin with; which id each gives.
struct IdLabel {
    std::string_view label;
    IdKind kind;
};
constexpr IdLabel id_labels[] = {
    {"item number", IdKind::sku},     {"item no.", IdKind::sku},      {"item code", IdKind::sku},
    {"item id", IdKind::sku},         {"item #", IdKind::sku},        {"item#", IdKind::sku},
    {"item", IdKind::sku},            {"sku #", IdKind::sku},         {"sku", IdKind::sku},
    {"style number", IdKind::sku},    {"style #", IdKind::sku},       {"style", IdKind::sku},
    {"product number", IdKind::sku},  {"product #", IdKind::sku},     {"product id", IdKind::sku},
    {"product code", IdKind::sku},    {"product sku", IdKind::sku},   {"part number", IdKind::sku},
    {"web id", IdKind::sku},          {"tcin", IdKind::sku},          {"asin", IdKind::sku},
    {"art.-nr.", IdKind::sku},        {"art.nr.", IdKind::sku},       {"artikelnummer", IdKind::sku},
    {"artikelnr.", IdKind::sku},      {"art. no.", IdKind::sku},      {"r\xC3\xA9" "f\xC3\xA9rence", IdKind::sku},
    {"r\xC3\xA9" "f.", IdKind::sku},  {"ref.", IdKind::sku},          {"referencia", IdKind::sku},
    {"refer\xC3\xAAncia", IdKind::sku}, {"c\xC3\xB3" "digo", IdKind::sku}, {"artikelcode", IdKind::sku},
    {"\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD0\xBA\xD1\x83\xD0\xBB", IdKind::sku},  // артикул
    {"\xC5\xA1ifra", IdKind::sku},    {"model number", IdKind::mpn},  {"model #", IdKind::mpn},
    {"model:", IdKind::mpn},          {"mfr #", IdKind::mpn},         {"mfg part#", IdKind::mpn},
    {"mfg part #", IdKind::mpn},      {"manufacturer #", IdKind::mpn}, {"mpn", IdKind::mpn},
    {"isbn-13", IdKind::gtin},        {"isbn", IdKind::gtin},         {"upc", IdKind::gtin},
    {"ean", IdKind::gtin},            {"gtin", IdKind::gtin},
};

// A label of the shop's own name is a word or a few before its "#", within these many bytes of
// the text's start.
constexpr std::size_t max_site_label_words = 3;
constexpr std::size_t max_site_label = 40;

// The lengths a GTIN has: GTIN-8 (EAN-8), GTIN-12 (UPC-A), GTIN-13 (EAN-13, ISBN-13), GTIN-14.
constexpr std::size_t gtin_lengths[] = {8, 12, 13, 14};

// The length of the label of the shop's own name that begins the text, with its "#" (and the
// blanks, colon and "#" after it); 0 for none.
std::size_t site_label_length(std::string_view text, std::span<const std::string> site_words)
{
    if (site_words.empty()) {
        return 0;
    }
    const std::size_t hash = text.substr(0, max_site_label).find('#');
    if (hash == std::string_view::npos) {
        return 0;
    }
    const std::vector<std::string> words = folded_words(text.substr(0, hash));
    const bool own = !words.empty() && words.size() <= max_site_label_words && std::ranges::all_of(words, [&](const std::string& word) {
        return std::ranges::find(site_words, word) != site_words.end();
    });
    if (!own) {
        return 0;
    }
    std::size_t end = hash + 1;
    while (end < text.size() && (text[end] == ' ' || text[end] == ':' || text[end] == '#')) {
        ++end;
    }
    return end;
}

}  // namespace

// The value of an id after its label: letters, digits and the marks ids join them with; with a
// digit in it, or in capitals ("GLOWROLL").
std::optional<std::string> id_value(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == ':' || text[at] == '#' || text[at] == '.')) {
        ++at;
    }
    if (text.substr(at).starts_with("no.") || text.substr(at).starts_with("No.")) {
        at += 3;
        while (at < text.size() && (text[at] == ' ' || text[at] == ':')) {
            ++at;
        }
    }
    std::size_t end = at;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '-' ||
                                 text[end] == '_' || text[end] == '/' || text[end] == '.')) {
        ++end;
    }
    while (end > at && (text[end - 1] == '.' || text[end - 1] == '-' || text[end - 1] == '/')) {
        --end;
    }
    const std::string_view value = text.substr(at, end - at);
    if (value.size() < min_id_length || value.size() > max_id_length) {
        return std::nullopt;
    }
    const bool digit = std::ranges::any_of(value, is_ascii_digit);
    const bool capitals = value.size() >= min_capitals_id && std::ranges::all_of(value, [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!digit && !capitals) {
        return std::nullopt;
    }
    return std::string{value};
}

namespace {

// The labels that begin with this byte (lower case), in the table's order (a longer label before
// the shorter it begins with): each word of a text is compared with these few only.
const std::vector<const IdLabel*>& labels_starting(char first)
{
    static const std::array<std::vector<const IdLabel*>, 256> by_first_byte = [] {
        std::array<std::vector<const IdLabel*>, 256> table;
        for (const IdLabel& label : id_labels) {
            table[static_cast<unsigned char>(label.label.front())].push_back(&label);
        }
        return table;
    }();
    return by_first_byte[static_cast<unsigned char>(first)];
}

}  // namespace

// A label that ends a text, whose value is the next text's start: a text that is only a label
// ("Item #"), or one that ends with a label and a colon or "#" ("eBay item number:").
std::optional<IdKind> label_alone(std::string_view text, std::span<const std::string> site_words)
{
    const std::string_view trimmed = trim(text, ascii_white_space);
    if (const std::size_t site_label = site_label_length(trimmed, site_words); site_label > 0 && site_label == trimmed.size()) {
        return IdKind::sku;
    }
    const bool marked = trimmed.ends_with(':') || trimmed.ends_with('#');
    const std::string_view bare_text = trim(trimmed, " :#");
    if (bare_text.size() < min_id_length || (!marked && labels_starting(ascii_lower(bare_text.front())).empty())) {
        return std::nullopt;  // most short texts: no label begins as they do
    }
    const std::string lower = ascii_lowered(bare_text);
    for (const IdLabel* label : labels_starting(lower.front())) {
        if (lower == trim(label->label, " :#")) {
            return label->kind;
        }
    }
    if (marked) {
        for (const IdLabel& label : id_labels) {
            const std::string_view bare = trim(label.label, " :#");
            if (lower.size() > bare.size() && lower.ends_with(bare) && lower[lower.size() - bare.size() - 1] == ' ') {
                return label.kind;
            }
        }
    }
    return std::nullopt;
}

std::string without_id_label(std::string text)
{
    const std::string lower = ascii_lowered(text);
    for (const IdLabel& label : id_labels) {
        if (lower.starts_with(label.label)) {
            if (auto value = labelled_id(text); value && text.ends_with(value->value)) {
                return std::move(value->value);
            }
        }
    }
    return text;
}

std::optional<LabelledId> labelled_id(std::string_view text, std::span<const std::string> site_words)
{
    if (const std::size_t site_label = site_label_length(text, site_words); site_label > 0) {
        if (auto value = id_value(text.substr(site_label))) {
            return LabelledId{IdKind::sku, std::move(*value)};
        }
    }
    const std::string lower = ascii_lowered(text);
    for (std::size_t at = 0; at < lower.size(); ++at) {
        const bool word_start = at == 0 || !(is_ascii_letter(lower[at - 1]) || is_ascii_digit(lower[at - 1]));
        if (!word_start) {
            continue;
        }
        for (const IdLabel* label : labels_starting(lower[at])) {
            if (!std::string_view{lower}.substr(at).starts_with(label->label)) {
                continue;
            }
            const std::size_t end = at + label->label.size();
            const bool word_end = end == lower.size() || !is_ascii_letter(lower[end]) || !is_ascii_letter(label->label.back());
            if (!word_end) {
                continue;
            }
            // A barcode label's value is a barcode: "ISBN-13: ..." is not the id "-13".
            if (auto value = id_value(text.substr(end)); value && (label->kind != IdKind::gtin || valid_gtin(*value))) {
                return LabelledId{label->kind, std::move(*value)};
            }
        }
    }
    return std::nullopt;
}

bool valid_gtin(std::string_view text)
{
    if (std::ranges::find(gtin_lengths, text.size()) == std::end(gtin_lengths) || !std::ranges::all_of(text, is_ascii_digit) ||
        std::ranges::all_of(text, [](char c) { return c == '0'; })) {
        return false;
    }
    // Weights 3 and 1 alternate from the digit before the check digit leftwards.
    int sum = 0;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        const int digit = text[text.size() - 2 - at] - '0';
        sum += at % 2 == 0 ? 3 * digit : digit;
    }
    return (10 - sum % 10) % 10 == text.back() - '0';
}

bool begins_with_id_label(std::string_view text)
{
    return std::ranges::any_of(id_labels, [text](const IdLabel& label) { return text.starts_with(label.label); });
}
