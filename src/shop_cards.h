// The product cards of a page, found from the markup alone: sibling blocks of one kind that each
// show a price and link to a product, and the blocks of the same shape beside them.
#pragma once

#include <cstdint>
#include <vector>

#include "shop_page.h"

namespace shop {

// The positions of the page's cards, in page order. A group of cards is looked for among the
// children of every element, the innermost groups first; an element that holds cards is no card.
std::vector<std::uint32_t> find_cards(const Page& page);

}  // namespace shop
