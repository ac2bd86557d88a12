#include "shop_cards.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "document.h"
#include "text.h"

namespace shop {

namespace {

// A group of cards is two at the least: one block is no repeating pattern (unless the page says
// it is a listing, see find_cards).
constexpr std::size_t min_group_cards = 2;
// Cards that all link to one page are a group only when at least three of the same shape show a
// price: two such blocks are as often two views of one product (a grid and a list version
// side by side inside its card).
constexpr std::size_t min_shared_link_cards = 3;
// At least this share of a group's members must show a price and a link: the rest are cards
// only when they have a priced card's shape (sold out, or without a price shown).
constexpr Share min_priced_members{1, 3};
// Two blocks have the same shape when at least this share of the class names of the one with
// more are the other's too: a shop adds names per product (its id, its category, its stock).
constexpr Share min_shared_classes{1, 2};
// The class names compared for the shape, at the most: more than any element of the shared
// listings carries (30), and the comparison of two lists stays small.
constexpr std::size_t max_shape_classes = 32;
// A block with more links to different pages than this is a part of the page's layout (a
// header, a sidebar), not a product card: a card of the shared listings has six at the most.
constexpr std::size_t max_card_links = 16;

// What the card search has found of each element, by position.
struct CardMarks {
    bool is_card = false;
    bool holds_cards = false;  // a group of cards is inside it
    bool shares_link = false;  // its group's cards all link to one page
    std::uint32_t group = 0;   // the position of the element whose children its group is of
};

// Whether two elements of one tag have the same shape, by their class names.
bool same_shape(const xmlNode* a, const xmlNode* b)
{
    const std::string_view classes_a = attribute(a, "class").value_or("");
    const std::string_view classes_b = attribute(b, "class").value_or("");
    std::vector<std::string_view> tokens_a;
    std::vector<std::string_view> tokens_b;
    const auto collect = [](std::vector<std::string_view>& into) {
        return [&into](std::string_view token) {
            if (into.size() < max_shape_classes) {
                into.push_back(token);
            }
            return false;
        };
    };
    any_token(classes_a, collect(tokens_a));
    any_token(classes_b, collect(tokens_b));
    if (tokens_a.empty() || tokens_b.empty()) {
        return false;  // nothing to tell a product card from a list of other links
    }
    std::size_t shared = 0;
    for (const std::string_view token : tokens_a) {
        shared += std::ranges::find(tokens_b, token) != tokens_b.end() ? 1U : 0U;
    }
    return at_least(shared, std::max(tokens_a.size(), tokens_b.size()), min_shared_classes);
}

// Sibling blocks of one kind that each show a price and link to a product are the page's
// product cards. `members` are the children of one element with the same tag, in document order.
void mark_card_group(const Page& page, const std::vector<std::uint32_t>& members, std::vector<CardMarks>& marks,
                     std::uint32_t group, std::size_t min_cards)
{
    std::string_view first_href;
    bool distinct_hrefs = false;
    std::vector<std::uint32_t> priced_members;
    for (const std::uint32_t position : members) {
        const Summary& member = page.summaries[position];
        if (member.prices > 0 && member.shows_words && !member.href.empty()) {
            if (first_href.empty()) {
                first_href = member.href;
            } else if (member.href != first_href) {
                distinct_hrefs = true;
            }
            priced_members.push_back(position);
        }
    }
    if (priced_members.size() < min_cards || !at_least(priced_members.size(), members.size(), min_priced_members)) {
        return;
    }
    // Blocks that all link to one page are cards when they repeat as cards do: three or more of
    // one shape, each with its price.
    const bool shares_link = !distinct_hrefs && priced_members.size() > 1;
    if (shares_link && (priced_members.size() < min_shared_link_cards ||
                        !std::ranges::all_of(priced_members, [&](std::uint32_t position) {
                            return same_shape(page.elements[position], page.elements[priced_members.front()]);
                        }))) {
        return;
    }
    // A member without a price or a link is a card too when it has the shape of the priced
    // member nearest before it (or, before the first, of the first): a product the shop shows
    // no price for, or one sold out that leads nowhere.
    std::size_t nearest = 0;
    for (const std::uint32_t position : members) {
        const Summary& member = page.summaries[position];
        while (nearest + 1 < priced_members.size() && priced_members[nearest + 1] <= position) {
            ++nearest;
        }
        const bool priced_member = member.prices > 0 && member.shows_words && !member.href.empty();
        if (priced_member || (member.shows_words && same_shape(page.elements[position], page.elements[priced_members[nearest]]))) {
            marks[position] = {true, false, shares_link, group};
        }
    }
}

// Looks among the children of `parent` for groups of cards.
void find_card_groups(const Page& page, std::uint32_t parent_position, std::vector<CardMarks>& marks,
                      std::vector<std::uint32_t>& scratch, std::size_t min_cards)
{
    const Summary& parent = page.summaries[parent_position];
    if (parent.other_region || parent.unshown) {
        return;
    }
    scratch.clear();
    std::size_t priced = 0;
    for (std::uint32_t child = parent_position + 1; child <= parent.last; child = page.summaries[child].last + 1) {
        const Summary& element = page.summaries[child];
        // A block without a link to the product can only join a group for its price and text
        // (a product sold out, say).
        const bool linked_or_priced = !element.href.empty() || (element.prices > 0 && element.shows_words);
        if (linked_or_priced && !marks[child].holds_cards && !element.other_region && !element.unshown &&
            !element.running_text &&
            (element.links <= max_card_links || !element.several_hrefs)) {
            scratch.push_back(child);
            priced += element.prices > 0 ? 1 : 0;
        }
    }
    if (priced < min_cards) {
        return;
    }
    // Same tag, in document order within a tag.
    const auto tag_name = [&page](std::uint32_t position) { return text_of(page.elements[position]->name); };
    std::ranges::stable_sort(scratch, [&tag_name](std::uint32_t a, std::uint32_t b) { return tag_name(a) < tag_name(b); });
    std::vector<std::uint32_t> members;
    for (std::size_t start = 0; start < scratch.size();) {
        std::size_t end = start + 1;
        const std::string_view tag = tag_name(scratch[start]);
        while (end < scratch.size() && tag_name(scratch[end]) == tag) {
            ++end;
        }
        if (end - start >= min_cards) {
            members.assign(scratch.begin() + static_cast<std::ptrdiff_t>(start),
                           scratch.begin() + static_cast<std::ptrdiff_t>(end));
            mark_card_group(page, members, marks, parent_position, min_cards);
        }
        start = end;
    }
}

}  // namespace

std::vector<Card> find_cards(const Page& page, bool single_cards)
{
    const std::size_t min_cards = single_cards ? 1 : min_group_cards;
    std::vector<CardMarks> marks(page.summaries.size());
    std::vector<std::uint32_t> scratch;
    // In reverse document order each element comes after everything inside it, so the groups
    // inside an element are known when its children are looked at.
    for (std::uint32_t position = static_cast<std::uint32_t>(page.summaries.size()); position-- > 0;) {
        find_card_groups(page, position, marks, scratch, min_cards);
        const Summary& element = page.summaries[position];
        for (std::uint32_t child = position + 1; child <= element.last; child = page.summaries[child].last + 1) {
            if (marks[child].is_card || marks[child].holds_cards) {
                marks[position].holds_cards = true;
                break;
            }
        }
    }
    std::vector<Card> cards;
    for (std::uint32_t position = 0; position < marks.size(); ++position) {
        if (marks[position].is_card) {
            cards.push_back({position, marks[position].group, marks[position].shares_link});
        }
    }
    return cards;
}

}  // namespace shop
