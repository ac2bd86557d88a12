// A card's fields as the shopper reads them: its name (the heading or title, else the product
// link's text, title or image) and the price to pay (not the struck-through one, a range kept
// whole), and the card's link.
#pragma once

#include <cstdint>
#include <vector>

#include "shop_cards.h"
#include "shop_entries.h"
#include "shop_page.h"

namespace shop {

// One entry per product the cards show, in page order: a product shown by several cards (a
// second tab, a list view beside the grid, a slider of best sellers) is one entry, as its shown
// card gives it; the cards of a group that links every card to one page are an entry each.
std::vector<Entry> card_entries(const Page& page, const std::vector<Card>& cards);

}  // namespace shop
