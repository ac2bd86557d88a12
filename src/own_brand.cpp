#include "own_brand.h"

#include <algorithm>
#include <span>
#include <vector>

#include "ascii.h"
#include "brand.h"
#include "text.h"
#include "title_separators.h"

namespace {

using namespace std::string_view_literals;

// A shop's name is a few words; what is read from a logo or a copyright line is cut to this much
// before it is looked at.
constexpr std::size_t max_shop_name_text = 160;

// The names of the page's logos looked at: the site's own logo comes first; later ones are its
// partners' (payment, trust seals).
constexpr std::size_t max_logo_names = 4;
// The copyright lines looked at: a page's own comes with its footer, a widget's may come first.
constexpr std::size_t max_copyright_lines = 3;

// The places a page names its shop, in the order their spelling is preferred.
enum class Place { site, title, logo, copyright };

// The words after a shop's name that say it is the maker's shop, not part of the maker's name
// ("Microsoft Store", "HP Official Store"), longest first.
constexpr std::string_view shop_words[] = {"official online store", "official store", "official site", "online store",
                                           "online shop", "store", "shop"};

// The markets a shop writes after its name ("H&M US", "MANGO USA", "Uniqlo US"), in their case:
// "Toys R Us" ends with a word of its name.
constexpr std::string_view market_words[] = {"United States", "USA", "US", "UK", "Canada", "Australia"};

// The company forms after a name in a copyright line or a logo's title ("Tesla, Inc", "La Crosse
// Technology Ltd."): a title or a site name keeps them ("Tiffany & Co.").
constexpr std::string_view company_words[] = {"inc", "incorporated", "ltd", "limited", "llc", "co", "corp",
                                              "corporation", "company", "gmbh", "plc", "ag"};

// What a logo's text says around the name ("H&M logo").
constexpr std::string_view logo_words[] = {"logo"};

// Where a copyright line starts, in the order looked for.
constexpr std::string_view copyright_signs[] = {"\xC2\xA9", "(c)", "copyright"};

// The trade mark signs inside a shop's name ("HP® Official Store").
constexpr std::string_view name_signs[] = {"\xE2\x84\xA2", "\xC2\xAE", "\xC2\xA9"};

// The texts of a link that invites sellers: a marketplace sells other makers' goods.
constexpr std::string_view seller_link_starts[] = {"sell on ", "sell with ", "become a seller", "start selling"};
constexpr std::string_view seller_link_words[] = {"marketplace"};

// The path parts of a link to a list of the brands a shop sells ("/brands/melissa-doug").
// A fashion shop lists its makes as designers, a marketplace as manufacturers.
constexpr std::string_view brand_list_parts[] = {"/brand/",    "/brands/",       "/shop-by-brand", "/designer/",
                                                 "/designers/", "/manufacturer/", "/manufacturers/"};

// A name as a place writes it and the two ways it is compared: `key` is the name in lower-case
// letters and digits ("&" as "and"); `bare` and `bare_key` are the name without a shop word.
struct ShopName {
    Place place;
    std::string written;
    std::string key;
    std::string bare;
    std::string bare_key;
};

std::string comparison_key(std::string_view name)
{
    std::string key;
    for (const char c : name) {
        if (c == '&') {
            key += "and";
        } else if (is_ascii_letter(c) || is_ascii_digit(c)) {
            key += ascii_lower(c);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            key += c;
        }
    }
    return key;
}

// The name without the last of its words when that is one of `words` (which may have blanks),
// ignoring ASCII case unless `same_case`, and something is left.
bool drop_last_words(std::string& name, std::span<const std::string_view> words, bool same_case = false)
{
    for (const std::string_view word : words) {
        const std::string_view last = std::string_view{name}.substr(name.size() - std::min(word.size(), name.size()));
        if (name.size() > word.size() + 1 && name[name.size() - word.size() - 1] == ' ' &&
            (same_case ? last == word : iequals(last, word))) {
            name.resize(name.size() - word.size() - 1);
            name = std::string{trim_end(name, " ,.-|")};
            return true;
        }
    }
    return false;
}

bool is_web_address(std::string_view name)
{
    if (istarts_with(name, "http") || istarts_with(name, "www.")) {
        return true;
    }
    return name.find(' ') == std::string_view::npos &&
           std::ranges::any_of(site_domain_endings, [name](std::string_view ending) {
               return name.size() > ending.size() && iequals(name.substr(name.size() - ending.size()), ending);
           });
}

// The shop's name as a place writes it, ready to compare; std::nullopt for a web address or what
// reads as no name.
std::optional<ShopName> shop_name(Place place, std::string_view written)
{
    std::string name = collapse_space(written, max_shop_name_text);
    for (const std::string_view sign : name_signs) {
        for (std::size_t at = name.find(sign); at != std::string::npos; at = name.find(sign, at)) {
            name.erase(at, sign.size());
        }
    }
    name = collapse_space(name, max_shop_name_text);
    if (place == Place::logo || place == Place::copyright) {
        name.resize(std::min(name.find(','), name.size()));
        name = std::string{trim_end(name, " .")};
        while (drop_last_words(name, company_words) || drop_last_words(name, logo_words)) {
        }
    }
    while (drop_last_words(name, market_words, true)) {
    }
    std::optional<std::string> cleaned = clean_brand(name);
    if (!cleaned || is_web_address(*cleaned)) {
        return std::nullopt;
    }
    std::string bare = *cleaned;
    drop_last_words(bare, shop_words);
    ShopName shop{place, *cleaned, comparison_key(*cleaned), bare, comparison_key(bare)};
    if (shop.key.empty() || shop.bare_key.empty()) {
        return std::nullopt;
    }
    return shop;
}

void add_name(std::vector<ShopName>& names, Place place, std::string_view written)
{
    if (std::optional<ShopName> name = shop_name(place, written)) {
        names.push_back(std::move(*name));
    }
}

// The name a logo element gives: its alt, title or aria-label, else the alt of the first image
// inside it (a link named for the logo around the logo's picture).
std::optional<std::string_view> logo_text(const xmlNode* element)
{
    for (const std::string_view name : {"alt"sv, "title"sv, "aria-label"sv}) {
        const std::optional<std::string_view> value = attribute(element, name);
        if (value && !trim(*value, ascii_white_space).empty()) {
            // A logo's text that goes on after a bar describes the site ("HP® Official Site |
            // Laptops, Computers").
            return value->substr(0, value->find(" | "));
        }
    }
    for (Walk walk = walk_from(element->children); walk.node != nullptr; advance(walk)) {
        if (is_element(walk.node, "img")) {
            const std::optional<std::string_view> alt = attribute(walk.node, "alt");
            if (alt && !trim(*alt, ascii_white_space).empty()) {
                return alt->substr(0, alt->find(" | "));
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether a class, id or source names a logo ("site-logo", "logo.png"; "logout" is no logo).
bool says_logo(std::optional<std::string_view> value)
{
    return attr_contains(value, "logo") && !attr_contains(value, "logout");
}

bool names_a_logo(const xmlNode* element)
{
    const auto [class_name, id, source] = attributes(element, {"class", "id", "src"});
    return says_logo(class_name) || says_logo(id) || (is_element(element, "img") && says_logo(source));
}

// The holder a copyright line names: after the sign, the word "Copyright" and the years, up to
// the end of the sentence, a comma, a bar or a year.
std::optional<std::string_view> copyright_holder(std::string_view text)
{
    // Most of a page's texts hold no sign at all: told at the speed of a byte search.
    if (text.find('\xA9') == std::string_view::npos && text.find('(') == std::string_view::npos &&
        text.find("opyright") == std::string_view::npos && text.find("OPYRIGHT") == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = std::string_view::npos;
    for (const std::string_view sign : copyright_signs) {
        start = ifind(text, sign);
        if (start != std::string_view::npos) {
            break;
        }
    }
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(start);
    for (bool skipped = true; skipped;) {
        skipped = false;
        rest = trim_start(rest, ascii_white_space);
        for (const std::string_view sign : copyright_signs) {
            if (istarts_with(rest, sign)) {
                rest.remove_prefix(sign.size());
                skipped = true;
            }
        }
        while (!rest.empty() && (is_ascii_digit(rest.front()) || rest.front() == '-' || rest.front() == ' ')) {
            rest.remove_prefix(1);
            skipped = true;
        }
        if (rest.starts_with("\xE2\x80\x93")) {  // an en dash between years
            rest.remove_prefix(3);
            skipped = true;
        }
    }
    std::size_t end = rest.size();
    for (std::size_t at = 0; at < rest.size(); ++at) {
        const char c = rest[at];
        const bool sentence_end = c == '.' && (at + 1 == rest.size() || rest[at + 1] == ' ');
        const bool year = c == ' ' && at + 1 < rest.size() && is_ascii_digit(rest[at + 1]);
        if (sentence_end || year || c == '|' || c == ',' || istarts_with(rest.substr(at), " all rights")) {
            end = at;
            break;
        }
    }
    return rest.substr(0, end);
}

// Whether the page says that the shop sells other makers' goods: a link to a list of its
// brands, a link that invites sellers.
bool sells_other_makes(const Document& document)
{
    for (const xmlNode* element : document.elements) {
        if (!is_element(element, "a")) {
            continue;
        }
        const std::optional<std::string_view> target = attribute(element, "href");
        if (target && std::ranges::any_of(brand_list_parts, [&target](std::string_view part) { return icontains(*target, part); })) {
            return true;
        }
        // The link's own texts: a link's words are written in it, and a page has thousands of links.
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            const std::string_view text = is_text_piece(child) ? trim(text_of(child->content), ascii_white_space) : ""sv;
            if (iequals(text, "sell") ||
                std::ranges::any_of(seller_link_starts, [text](std::string_view start) { return istarts_with(text, start); }) ||
                std::ranges::any_of(seller_link_words, [text](std::string_view word) { return icontains(text, word); })) {
                return true;
            }
        }
    }
    return false;
}

std::vector<ShopName> shop_names(const Document& document, const PageMetadata& metadata)
{
    std::vector<ShopName> names;
    for (const std::string_view key : {"og:site_name"sv, "application-name"sv}) {
        if (const std::optional<std::string_view> content = meta_content(metadata, key)) {
            add_name(names, Place::site, *content);
            break;
        }
    }
    if (metadata.title != nullptr) {
        if (const std::optional<std::string> site = title_site_name(get_node_content(metadata.title).value_or(""))) {
            add_name(names, Place::title, *site);
        }
    }
    std::size_t logos = 0;
    std::size_t copyrights = 0;
    for (const xmlNode* element : document.elements) {
        if (logos < max_logo_names && names_a_logo(element) && !inside_unseen_text(element)) {
            if (const std::optional<std::string_view> text = logo_text(element)) {
                add_name(names, Place::logo, *text);
                ++logos;
            }
        }
        for (const xmlNode* child = element->children; child != nullptr && copyrights < max_copyright_lines; child = child->next) {
            if (!is_text_piece(child)) {
                continue;
            }
            const std::string_view text = text_of(child->content);
            const std::optional<std::string_view> holder = text.size() <= max_shop_name_text ? copyright_holder(text) : std::nullopt;
            if (holder && !inside_unseen_text(element)) {
                add_name(names, Place::copyright, *holder);
                ++copyrights;
            }
        }
    }
    return names;
}

}  // namespace

std::optional<std::string> own_brand(const Document& document, const PageMetadata& metadata)
{
    const std::vector<ShopName> names = shop_names(document, metadata);
    for (const ShopName& first : names) {
        const auto agrees = [&first](const ShopName& other) { return other.place != first.place && other.bare_key == first.bare_key; };
        if (std::ranges::none_of(names, agrees)) {
            continue;
        }
        // Where the places write the name alike, a shop word belongs to it ("The Chess Store");
        // where one writes it without, the maker is named without it ("Disney Store", "©Disney").
        const bool alike = std::ranges::all_of(names, [&first](const ShopName& other) {
            return other.bare_key != first.bare_key || other.key == first.key;
        });
        if (sells_other_makes(document)) {
            return std::nullopt;
        }
        return alike ? first.written : first.bare;
    }
    return std::nullopt;
}
