#include "shop_price_text.h"

#include <algorithm>
#include <array>

#include "ascii.h"
#include "text.h"

namespace shop {

namespace {

// Currency signs, and the codes and abbreviations shops write next to an amount: the ISO 4217
// codes of the currencies shops price in most, and the local abbreviations (kr, Fr, Ft, lei, Rs,
// RM) that stand for them. The letter ones count only as whole words, so that "Free" or "krona"
// holds none.
constexpr std::string_view currency_signs[] = {
    "$", "\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5", "\xE2\x82\xB9", "\xE2\x82\xBD", "\xE2\x82\xA9", "\xE2\x82\xBA",
    "\xE2\x82\xAA", "\xE2\x82\xAB", "\xE0\xB8\xBF", "\xE2\x82\xB1", "\xE2\x82\xB4", "\xE2\x82\xB8", "\xE5\x86\x86",
    "\xEF\xBF\xA5", "\xE2\x82\xA6", "z\xC5\x82", "K\xC4\x8D", "\xD1\x80\xD1\x83\xD0\xB1", "\xE2\x82\xBC"};
constexpr std::string_view currency_words[] = {
    "USD", "EUR", "GBP", "CHF", "CAD", "AUD", "NZD", "JPY", "CNY", "INR", "BRL", "MXN", "SEK", "NOK", "DKK",
    "PLN", "CZK", "HUF", "RON", "RUB", "TRY", "ZAR", "SGD", "HKD", "KRW", "ILS", "AED", "SAR", "THB",
    "MYR", "IDR", "PHP", "ARS", "CLP", "COP", "PEN", "UAH", "kr", "Kr", "Fr", "Ft", "lei", "Rs", "RM", "Lei"};

// The capitals a dollar sign may carry in front, taken as part of the marker: two name most
// dollars (US$, NZ$, HK$), one the real (R$); three at the most, so that a word written in
// capitals against the sign is not taken whole.
constexpr std::size_t max_dollar_prefix = 3;
// How far a marker may stand from the amount, in bytes: "19,95 €" with a no-break space between
// them is two.
constexpr std::size_t max_marker_gap = 2;
// The most letters a price's text holds besides its markers: labels such as "Sale price", "From",
// "incl. VAT" fit; more is a sentence that happens to hold an amount.
constexpr std::size_t max_price_letters = 24;
// A bare amount (an element that says it holds a price but shows no currency) is short, with a
// few letters at most ("ab 12,50", "Now 8.99").
constexpr std::size_t max_bare_amount = 32;
constexpr std::size_t max_bare_amount_letters = 12;
// What stands between the two prices of a range: a hyphen, an en or em dash, a tilde, or "to" in
// English, German ("bis"), Spanish and Italian ("a") and French ("à").
constexpr std::string_view range_separators[] = {"-", "\xE2\x80\x93", "\xE2\x80\x94", "~", "to", "bis", "a", "\xC3\xA0"};

// The marks inside a written amount: the decimal mark or a thousands separator ("." and ","), and
// the marks that only group thousands (a blank, a no-break space, a narrow no-break space, an
// apostrophe and its typographic form).
constexpr std::string_view amount_separators[] = {".", ",", " ", "\xC2\xA0", "\xE2\x80\xAF", "'", "\xE2\x80\x99"};
// Whether a byte may start a currency marker: the first byte of a sign or a word above. A table,
// as a text is looked at byte by byte.
constexpr std::array<bool, 256> may_start_currency = [] {
    std::array<bool, 256> table{};
    for (const std::string_view sign : currency_signs) {
        table[static_cast<unsigned char>(sign.front())] = true;
    }
    for (const std::string_view word : currency_words) {
        table[static_cast<unsigned char>(word.front())] = true;
    }
    return table;
}();

// The length of the currency marker at `at`, 0 when there is none.
std::size_t currency_length(std::string_view text, std::size_t at) noexcept
{
    const char first = text[at];
    if (first == '$') {
        return 1;
    }
    if (!may_start_currency[static_cast<unsigned char>(first)]) {
        return 0;
    }
    // No marker starts inside a word (a letter before it): "Free" holds no "Fr", "Ekrona" no "kr".
    if (at > 0 && is_ascii_letter(first) && is_ascii_letter(text[at - 1])) {
        return 0;
    }
    for (const std::string_view sign : currency_signs) {
        if (sign.front() != first) {
            continue;
        }
        if (text.substr(at, sign.size()) == sign) {
            return sign.size();
        }
    }
    if (!is_ascii_letter(text[at]) || (at > 0 && is_ascii_letter(text[at - 1]))) {
        return 0;
    }
    for (const std::string_view word : currency_words) {
        if (word.front() == first && text.substr(at, word.size()) == word &&
            (at + word.size() == text.size() || !is_ascii_letter(text[at + word.size()]))) {
            return word.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view price_core(std::string_view text) noexcept
{
    if (text.size() > max_price_text || std::ranges::none_of(text, is_ascii_digit)) {
        return {};
    }
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    std::size_t letters = 0;
    bool has_marker = false;
    bool has_digit = false;
    std::size_t last_marker_end = std::string_view::npos;
    std::size_t last_digit_end = std::string_view::npos;
    bool marker_near_digit = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t marker = currency_length(text, at);
        if (marker > 0) {
            has_marker = true;
            if (first == std::string_view::npos) {
                first = at;
                // Capitals written against a dollar sign are part of it: R$, US$, NZ$.
                while (text[at] == '$' && first > 0 && at - first < max_dollar_prefix && text[first - 1] >= 'A' &&
                       text[first - 1] <= 'Z') {
                    --first;
                }
            }
            last = at + marker;
            if (last_digit_end != std::string_view::npos && at - last_digit_end <= max_marker_gap) {
                marker_near_digit = true;
            }
            last_marker_end = last;
            at += marker;
            continue;
        }
        const char c = text[at];
        if (is_ascii_digit(c)) {
            has_digit = true;
            if (first == std::string_view::npos) {
                first = at;
            }
            last = at + 1;
            if (last_marker_end != std::string_view::npos && at - last_marker_end <= max_marker_gap) {
                marker_near_digit = true;
            }
            last_digit_end = at + 1;
        } else if (is_ascii_letter(c)) {
            ++letters;
        }
        ++at;
    }
    if (!has_marker || !has_digit || !marker_near_digit || letters > max_price_letters) {
        return {};
    }
    return text.substr(first, last - first);
}

bool is_bare_amount(std::string_view text) noexcept
{
    if (text.empty() || text.size() > max_bare_amount) {
        return false;
    }
    std::size_t digits = 0;
    std::size_t letters = 0;
    for (const char c : text) {
        digits += is_ascii_digit(c) ? 1U : 0U;
        letters += is_ascii_letter(c) ? 1U : 0U;
    }
    return digits > 0 && letters <= max_bare_amount_letters;
}

// The length of a separator inside a written amount at `at`: "." or ",", or one of the marks that
// group thousands (a blank, a no-break or narrow no-break space, an apostrophe); 0 for none.
std::size_t amount_separator_length(std::string_view text, std::size_t at) noexcept
{
    for (const std::string_view mark : amount_separators) {
        if (text.substr(at).starts_with(mark)) {
            return mark.size();
        }
    }
    return 0;
}

std::optional<PriceStyle> price_style(std::string_view shown, std::string_view currency)
{
    const std::string_view core = price_core(trim(shown));
    const std::size_t first = core.find_first_of("0123456789");
    const std::size_t last = core.find_last_of("0123456789");
    if (currency.empty() || first == std::string_view::npos) {
        return std::nullopt;
    }
    PriceStyle style;
    style.currency = std::string{currency};
    // The amount: digits and separators only, the last separator before the decimals.
    std::string last_separator;
    std::size_t digits_after = 0;
    for (std::size_t at = first; at <= last;) {
        if (is_ascii_digit(core[at])) {
            ++digits_after;
            ++at;
            continue;
        }
        const std::size_t length = amount_separator_length(core, at);
        if (length == 0) {
            return std::nullopt;  // a range, or words inside
        }
        if (!last_separator.empty() && style.group_mark.empty()) {
            style.group_mark = last_separator;
        }
        last_separator = std::string{core.substr(at, length)};
        digits_after = 0;
        at += length;
    }
    if ((last_separator == "." || last_separator == ",") && digits_after != 3) {
        style.decimal_mark = last_separator[0];
    } else {
        style.decimals = false;
        if (!last_separator.empty()) {
            style.group_mark = last_separator;
        }
        style.decimal_mark = style.group_mark == "." ? ',' : '.';
    }
    const std::string_view before = core.substr(0, first);
    const std::string_view after = core.substr(last + 1);
    const std::string_view side = !before.empty() ? before : after;
    style.marker_first = !before.empty();
    // The marker runs to the first white space before the amount, or from the last one after it.
    std::size_t mark_start = 0;
    std::size_t mark_end = side.size();
    if (style.marker_first) {
        for (mark_end = 0; mark_end < side.size() && space_length(side, mark_end) == 0; ++mark_end) {
        }
    } else {
        while (mark_start < side.size() && space_length(side, mark_start) > 0) {
            mark_start += space_length(side, mark_start);
        }
    }
    style.marker = std::string{side.substr(mark_start, mark_end - mark_start)};
    style.gap = std::string{style.marker_first ? side.substr(mark_end) : side.substr(0, mark_start)};
    if (style.marker.empty()) {
        return std::nullopt;
    }
    return style;
}

std::string styled_price(const PriceStyle& style, std::string_view amount)
{
    const std::size_t point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    std::string_view decimals = point == std::string_view::npos ? std::string_view{} : amount.substr(point + 1);
    if (!style.decimals && decimals.find_first_not_of('0') == std::string_view::npos) {
        decimals = {};
    }
    std::string number;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            number += style.group_mark;
        }
        number += whole[i];
    }
    if (!decimals.empty()) {
        number += style.decimal_mark;
        number += decimals;
    }
    return style.marker_first ? style.marker + style.gap + number : number + style.gap + style.marker;
}

bool is_range_separator(std::string_view text)
{
    text = trim(text);
    return std::ranges::any_of(range_separators, [text](std::string_view separator) { return iequals(text, separator); });
}

}  // namespace shop
