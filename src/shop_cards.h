// The product cards of a page, found from the markup alone: sibling blocks of one kind that each
// show a price and link to a product, and the blocks of the same shape beside them.
#pragma once

#include <cstdint>
#include <vector>

#include "shop_page.h"

namespace shop {

// One card: where it is, the group of sibling cards it was found in, and whether the cards of
// that group all link to one page (a shop that links every card to one template page): each is
// then a product of its own, whatever its link.
struct Card {
    std::uint32_t position = 0;
    std::uint32_t group = 0;  // the same for the cards of one group
    bool shares_link = false;
};

// The page's cards, in page order. A group of cards is looked for among the children of every
// element, the innermost groups first; an element that holds cards is no card. With
// `single_cards` (for a page that says it is a listing) one card is a group too.
std::vector<Card> find_cards(const Page& page, bool single_cards);

}  // namespace shop
