#include "brand.h"

#include <algorithm>
#include <array>

#include "ascii.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

// A brand is a name of a few words; a longer text is a sentence or a description.
constexpr std::size_t max_brand_bytes = 64;
constexpr std::size_t max_brand_words = 6;

// The labels before a brand in the shop languages of the corpus, lower case, without the colon
// (which must follow them: "Brand" alone is as often a heading or a filter's name).
constexpr std::string_view brand_labels[] = {"brand", "brand name", "marke", "marque", "marca", "merk", "brändi", "märke"};

// What a template puts around a brand it joins to other text, trimmed from both ends.
constexpr std::string_view brand_separators = " |-:,/";

// The signs written after a brand name, not part of it: ™, ®, ©, ℠.
constexpr std::string_view trade_mark_signs[] = {"\xE2\x84\xA2", "\xC2\xAE", "\xC2\xA9", "\xE2\x84\xA0"};

// The elements whose text is no page text.
constexpr std::string_view unseen_elements[] = {"script", "style", "noscript", "template", "head", "title"};

// A label before the brand is short: a longer text that starts as one is a sentence.
constexpr std::size_t max_label_text = 96;

// The trade mark signs a maker writes after its own name at the start of a product's heading
// ("YesHom™ Memory Foam Cushion", "Nespresso ® by Breville"): ™ and ®. A sign after a later
// word marks a product line, not the maker ("Staples One-Touch™ Stapler", "Tiffany Novo® ring").
constexpr std::string_view heading_marks[] = {"\xE2\x84\xA2", "\xC2\xAE"};

std::string_view without_signs(std::string_view text)
{
    for (bool changed = true; changed;) {
        changed = false;
        text = trim(text, brand_separators);
        for (const std::string_view sign : trade_mark_signs) {
            if (text.ends_with(sign)) {
                text.remove_suffix(sign.size());
                changed = true;
            }
        }
    }
    return text;
}

// The text after a brand label at the start of `text` ("Brand: Earthlite" gives "Earthlite",
// "Brand:" an empty text); std::nullopt when it starts with no label.
std::optional<std::string_view> after_label(std::string_view text)
{
    text = trim(text, ascii_white_space);
    for (const std::string_view label : brand_labels) {
        if (text.size() > label.size() && istarts_with(text, label)) {
            std::string_view rest = trim_start(text.substr(label.size()), ascii_white_space);
            if (rest.starts_with(':')) {
                return trim(rest.substr(1), ascii_white_space);
            }
        }
    }
    return std::nullopt;
}

// The text of what follows a node in its element, up to the next element that is no inline
// text (a line break ends the value).
std::string following_text(const xmlNode* node)
{
    std::string text;
    for (const xmlNode* next = node->next; next != nullptr && text.size() < max_label_text; next = next->next) {
        if (is_text_piece(next)) {
            text += text_of(next->content);
        } else if (next->type == XML_ELEMENT_NODE) {
            if (is_element(next, "br") || is_element(next, "div") || is_element(next, "p") || is_element(next, "li")) {
                break;
            }
            text += get_node_content(next).value_or("");
        }
        if (!trim(text, ascii_white_space).empty()) {
            break;
        }
    }
    return text;
}

// Whether a brand label whose own text gives no brand stands with nothing after it: no text
// after it in its element, and where it is an element of its own, none after that element nor
// in the element that follows ("<div>Brand:</div><div><a href=""></a></div>").
bool label_left_empty(const xmlNode* element, const xmlNode* label)
{
    if (!trim(following_text(label), ascii_white_space).empty()) {
        return false;
    }
    if (label->next != nullptr || label->prev != nullptr) {
        return true;
    }
    const xmlNode* next = element->next;
    while (next != nullptr && next->type != XML_ELEMENT_NODE) {
        next = next->next;
    }
    const std::string next_text = next == nullptr ? std::string{} : get_node_content(next).value_or("");
    return trim(following_text(element), ascii_white_space).empty() && trim(next_text, ascii_white_space).empty();
}

// What the brand labels of the visible page say.
struct BrandLabels {
    // The brand after the first label that gives one: in the label's own text, in the text after
    // it, or in the text after the element that holds only the label.
    std::optional<std::string> brand;
    // Whether a label before that one has nothing after it.
    bool left_empty = false;
};

BrandLabels brand_labels_of(const Document& document)
{
    BrandLabels labels;
    for (const xmlNode* element : document.elements) {
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (!is_text_piece(child)) {
                continue;
            }
            const std::string_view text = text_of(child->content);
            if (text.size() > max_label_text) {
                continue;
            }
            const std::optional<std::string_view> value = after_label(text);
            if (!value || inside_unseen_text(element)) {
                continue;
            }
            std::string brand{*value};
            if (brand.empty()) {
                brand = following_text(child);
            }
            if (brand.empty() && child->next == nullptr && child->prev == nullptr) {
                brand = following_text(element);
            }
            if (auto cleaned = clean_brand(brand)) {
                labels.brand = std::move(cleaned);
                return labels;
            }
            labels.left_empty = labels.left_empty || (value->empty() && label_left_empty(element, child));
        }
    }
    return labels;
}

// The brand of a description that begins with a brand label, as descriptions made of a
// product's attributes do ("Brand: Kryptonite, Product: KryptoLok"): up to the next attribute.
std::optional<std::string> described_brand(const PageMetadata& metadata)
{
    const std::optional<std::string_view> description = meta_content(metadata, "description");
    const std::optional<std::string_view> value = description ? after_label(*description) : std::nullopt;
    if (!value) {
        return std::nullopt;
    }
    const std::size_t end = std::min(value->find_first_of(",;|"), value->find("  "));
    return clean_brand(value->substr(0, end));
}

// The one brand the page's data-brand attributes name, when they name one.
std::optional<std::string> data_brand(const Document& document)
{
    if (!may_have_name(document, "data-brand")) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const xmlNode* element : document.elements) {
        const std::optional<std::string_view> value = attribute(element, "data-brand");
        // On the page's own elements it is the site's (its theme, its analytics), not a product's.
        if (!value || is_element(element, "html") || is_element(element, "head") || is_element(element, "body")) {
            continue;
        }
        std::optional<std::string> brand = clean_brand(*value);
        if (!brand) {
            continue;
        }
        if (found && !iequals(*found, *brand)) {
            return std::nullopt;
        }
        found = std::move(brand);
    }
    return found;
}

// The maker's mark a heading begins with: its first word, when a trade mark sign follows it
// (directly or after a blank) and the product's name goes on after the sign.
std::optional<std::string> marked_brand(const std::optional<std::string>& heading)
{
    if (!heading) {
        return std::nullopt;
    }
    const std::string shown = collapse_space(*heading, max_brand_bytes * 4);
    const std::size_t word_end = std::min(shown.find(' '), shown.size());
    for (const std::string_view mark : heading_marks) {
        const std::size_t sign = std::string_view{shown}.find(mark);
        const bool ends_word = sign != std::string::npos && sign + mark.size() == word_end;
        const bool after_word = sign != std::string::npos && sign == word_end + 1;
        if (sign == 0 || !(ends_word || after_word)) {
            continue;
        }
        const std::string_view rest = trim(std::string_view{shown}.substr(sign + mark.size()), ascii_white_space);
        if (!rest.empty()) {
            return clean_brand(std::string_view{shown}.substr(0, std::min(sign, word_end)));
        }
    }
    return std::nullopt;
}

// The site's own name, when the main heading begins with it: a shop's own brand.
std::optional<std::string> site_brand(const PageMetadata& metadata, const std::optional<std::string>& heading)
{
    if (!heading) {
        return std::nullopt;
    }
    for (const std::string_view key : {"og:site_name"sv, "application-name"sv}) {
        const std::optional<std::string_view> content = meta_content(metadata, key);
        if (!content) {
            continue;
        }
        std::string site = collapse_space(*content, max_brand_bytes + 1);
        for (const std::string_view ending : site_domain_endings) {
            if (site.size() > ending.size() && site.ends_with(ending) && site.find(' ') == std::string::npos) {
                site.resize(site.size() - ending.size());
                break;
            }
        }
        const std::string shown = collapse_space(*heading, max_brand_bytes * 4);
        if (site.empty() || shown.size() <= site.size() + 1 || !istarts_with(shown, site) || shown[site.size()] != ' ') {
            continue;
        }
        return clean_brand(std::string_view{shown}.substr(0, site.size()));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> clean_brand(std::string_view written)
{
    const std::string collapsed = collapse_space(written, max_brand_bytes * 2);
    const std::string_view brand = without_signs(collapsed);
    const bool link = brand.find("://") != std::string_view::npos || brand.starts_with('/') ||
                      brand.find_first_of("?=<>{}") != std::string_view::npos;
    const bool number = std::ranges::all_of(brand, [](char c) { return is_ascii_digit(c) || c == ' ' || c == '.'; });
    if (brand.empty() || brand.size() > max_brand_bytes || link || number ||
        static_cast<std::size_t>(std::ranges::count(brand, ' ')) >= max_brand_words) {
        return std::nullopt;
    }
    return std::string{brand};
}

ShownBrand shown_brand(const Document& document, const PageMetadata& metadata, const std::optional<std::string>& heading)
{
    BrandLabels labels = brand_labels_of(document);
    ShownBrand shown{std::move(labels.brand), labels.left_empty};
    if (!shown.brand) {
        shown.brand = described_brand(metadata);
    }
    if (!shown.brand) {
        shown.brand = data_brand(document);
    }
    if (!shown.brand) {
        shown.brand = marked_brand(heading);
    }
    if (!shown.brand) {
        shown.brand = site_brand(metadata, heading);
    }
    return shown;
}

bool inside_unseen_text(const xmlNode* node)
{
    for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
        if (std::ranges::any_of(unseen_elements, [node](std::string_view name) { return is_element(node, name); })) {
            return true;
        }
    }
    return false;
}

bool page_shows(const Document& document, std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    const auto in_word = [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); };
    for (const xmlNode* element : document.elements) {
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (!is_text_piece(child)) {
                continue;
            }
            // As words of their own: "APC" is not shown by "capacity".
            const std::string_view shown = text_of(child->content);
            for (std::size_t at = 0; at + text.size() <= shown.size(); ++at) {
                if (istarts_with(shown.substr(at), text) && (at == 0 || !in_word(shown[at - 1])) &&
                    (at + text.size() == shown.size() || !in_word(shown[at + text.size()]))) {
                    if (!inside_unseen_text(element)) {
                        return true;
                    }
                    break;
                }
            }
        }
    }
    return false;
}
