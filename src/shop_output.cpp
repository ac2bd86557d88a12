#include "shop_output.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "money.h"
#include "shop_price_text.h"
#include "url_resolution.h"

namespace shop {

std::vector<Product> listed_products(std::vector<Entry> entries, const ListingContext& context)
{
    // The shown prices as read, and the currency they all name by a code or a sign of their
    // own, when they name one.
    std::vector<std::optional<Money>> shown(entries.size());
    std::optional<std::string> shown_currency;
    bool one_shown_currency = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].price.empty()) {
            shown[i] = read_price(entries[i].price, PriceForm::shown, context.language);
        }
        if (shown[i] && !shown[i]->currency.empty() && !shown[i]->shared_sign) {
            one_shown_currency = one_shown_currency && (!shown_currency || *shown_currency == shown[i]->currency);
            shown_currency = shown[i]->currency;
        }
    }
    const std::optional<std::string> page_currency =
        context.currencies.size() == 1 ? std::optional<std::string>{context.currencies.front()} : std::nullopt;
    const std::string others_currency = one_shown_currency ? shown_currency.value_or("") : std::string{};

    // Each entry's currency: its price's code or sign of one currency; else (a shared sign, or
    // none) a code the product's or the page's structured data says; else the shared sign's
    // reading; else the currency of the page's other prices.
    std::vector<std::string> currencies(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OfferPrice& offer = entries[i].offer;
        std::string own = shown[i] ? shown[i]->currency : offer.sign_currency.value_or("");
        const bool shared = shown[i] ? shown[i]->shared_sign : !offer.currency;
        if (!shown[i] && offer.currency) {
            own = *offer.currency;
        } else if (own.empty() || shared) {
            const std::optional<std::string>& named = offer.currency ? offer.currency : page_currency;
            own = named ? *named : !own.empty() ? own : others_currency;
        }
        currencies[i] = std::move(own);
    }

    // The style the page writes its prices in each currency, from the first shown price in it
    // (one with decimals, if any has them).
    std::vector<PriceStyle> styles;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!shown[i]) {
            continue;
        }
        if (std::optional<PriceStyle> own = price_style(entries[i].price, currencies[i])) {
            const auto known = std::ranges::find(styles, own->currency, &PriceStyle::currency);
            if (known == styles.end()) {
                styles.push_back(std::move(*own));
            } else if (!known->decimals && own->decimals) {
                *known = std::move(*own);
            }
        }
    }

    std::vector<Product> products;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        std::string& currency = currencies[i];
        std::optional<std::string> amount = shown[i] ? std::optional<std::string>{shown[i]->amount}
                                            : entry.price.empty() ? entry.offer.amount
                                                                  : std::nullopt;
        if (amount) {
            amount = with_minor_units(std::move(*amount), currency);
        }
        if (!shown[i] && entry.price.empty() && amount) {
            // Written as the page writes its own prices, so that one list holds one form.
            const std::optional<std::string> high =
                entry.offer.high ? std::optional<std::string>{with_minor_units(*entry.offer.high, currency)} : std::nullopt;
            if (const auto style = std::ranges::find(styles, currency, &PriceStyle::currency); style != styles.end()) {
                entry.price = styled_price(*style, *amount) + (high ? " - " + styled_price(*style, *high) : "");
            } else {
                entry.price = *amount + (high ? " - " + *high : "") + (currency.empty() ? "" : " " + currency);
            }
        }
        if (entry.name.empty() && entry.price.empty()) {
            continue;
        }
        std::optional<std::string> link = link_url(entry.url, context.base_url, context.page_url);
        products.push_back({entry.name.empty() ? std::string{no_name} : std::move(entry.name),
                            entry.price.empty() ? std::string{no_price} : std::move(entry.price),
                            link ? std::move(*link) : std::string{no_link}, amount,
                            currency.empty() || !amount ? std::nullopt : std::optional<std::string>{std::move(currency)}});
    }
    return products;
}

}  // namespace shop
