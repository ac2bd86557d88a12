#include "shop_entries.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ascii.h"
#include "money.h"
#include "text.h"

namespace shop {

namespace {

// A "://" this far into a link at the most ends its scheme (http, https, and room for others); one
// further in is part of a path or a query.
constexpr std::size_t max_scheme_length = 11;

// The form of a link by which two sources are taken to speak of the same product: without
// scheme and host, fragment, leading "./", "../" and "/", and a trailing "/".
std::string link_key(std::string_view url)
{
    url = trim(url);
    url = url.substr(0, url.find('#'));
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos && scheme <= max_scheme_length) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    } else if (url.starts_with("//")) {
        const std::size_t path = url.find('/', 2);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    while (true) {
        if (url.starts_with("./")) {
            url.remove_prefix(2);
        } else if (url.starts_with("../")) {
            url.remove_prefix(3);
        } else if (url.starts_with("/")) {
            url.remove_prefix(1);
        } else {
            break;
        }
    }
    while (url.ends_with("/")) {
        url.remove_suffix(1);
    }
    return ascii_lowered(url);
}

// The form of a name by which two sources are taken to speak of the same product: ASCII case
// aside (names are collapsed already).
std::string name_key(std::string_view name)
{
    return ascii_lowered(name);
}

std::string key_of(const Entry& entry)
{
    return entry.own_place ? "card:" + std::to_string(entry.position)
           : entry.url.empty() ? "name:" + name_key(entry.name)
                               : link_key(entry.url);
}

// The entries so far, by their keys and by their names.
struct Merge {
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> keys;
    std::unordered_map<std::string, std::size_t> names;

    // Folds `more` in: a product whose key is known fills in the fields the known one lacks, or,
    // when `visible_wins` and the known one is a hidden copy, gives it its own. Unless
    // `visible_wins`, a product whose key is unknown but whose name is known is the one of that
    // name, and so is one without a link. Any other becomes an entry of its own.
    void fold(std::vector<Entry> more, bool visible_wins)
    {
        for (Entry& entry : more) {
            auto [found, added] = keys.emplace(key_of(entry), entries.size());
            // A product the structured data gives by another link, or by none, is the card of
            // its name.
            if (added && !entry.name.empty() && (entry.url.empty() || !visible_wins)) {
                if (const auto named = names.find(name_key(entry.name)); named != names.end()) {
                    keys.erase(found);
                    found = keys.emplace(key_of(entries[named->second]), named->second).first;
                    added = false;
                }
            }
            if (added) {
                names.emplace(name_key(entry.name), entries.size());
                entries.push_back(std::move(entry));
                continue;
            }
            Entry& known = entries[found->second];
            if (visible_wins && known.hidden && !entry.hidden) {
                entry.position = known.position;
                known = std::move(entry);
                continue;
            }
            if (known.name.empty()) {
                known.name = std::move(entry.name);
            }
            if (known.price.empty()) {
                known.price = std::move(entry.price);
            }
            if (!known.offer.amount) {
                known.offer = std::move(entry.offer);
            } else if (!known.offer.currency) {
                known.offer.currency = std::move(entry.offer.currency);
            }
        }
    }
};

}  // namespace

std::vector<Entry> merged_entries(std::vector<Entry> cards, std::vector<Entry> structured)
{
    Merge merge;
    merge.entries.reserve(cards.size() + structured.size());
    merge.keys.reserve(cards.size() + structured.size());
    merge.names.reserve(cards.size() + structured.size());
    merge.fold(std::move(cards), true);
    merge.fold(std::move(structured), false);
    std::vector<Entry>& entries = merge.entries;
    if (!std::ranges::is_sorted(entries, {}, &Entry::position)) {
        std::ranges::stable_sort(entries, {}, &Entry::position);
    }
    return std::move(entries);
}

void add_currency(std::vector<std::string>& currencies, std::string_view text)
{
    if (std::optional<std::string> code = currency_code(text);
        code && std::ranges::find(currencies, *code) == currencies.end()) {
        currencies.push_back(std::move(*code));
    }
}

void join_microdata_to_cards(const Page& page, const std::vector<Entry>& cards, std::vector<Entry>& products)
{
    for (Entry& product : products) {
        const std::uint32_t first = product.position;
        const std::uint32_t last = page.summaries[first].last;
        // The first card starting after the product's element starts.
        const auto after = std::ranges::upper_bound(cards, first, {}, &Entry::position);
        const Entry* card = nullptr;
        if (after != cards.begin() && page.summaries[std::prev(after)->position].last >= first) {
            card = &*std::prev(after);  // the card holds the product
        } else if (after != cards.end() && after->position <= last) {
            card = &*after;  // the product holds the card
        }
        // A card of the page's furniture is no product's card: the item keeps its own link.
        if (card != nullptr && !card->furniture) {
            product.url = card->url;
        }
    }
}

}  // namespace shop
