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

// One entry per card with a name or a price, in page order (not a slider's copy of a slide); a
// product shown by several cards (a second tab, a list view beside the grid, a slider of best
// sellers) is made one entry by merged_entries.
// `site` holds the site's own names (site_names_of), by which a card named by the page's furniture
// is told.
std::vector<Entry> card_entries(const Page& page, const std::vector<Card>& cards, const SiteNames& site);

}  // namespace shop
