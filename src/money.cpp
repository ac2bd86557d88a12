#include "money.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "ascii.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

// The active ISO 4217 codes (and HRK, which shops still write after the kuna's end in 2023), in
// alphabetical order: is_known_code searches them by halves.
constexpr std::string_view iso_4217_codes =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BOV BRL BSD BTN BWP BYN BZD CAD "
    "CDF CHE CHF CHW CLF CLP CNY COP COU CRC CUC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP GEL GHS "
    "GIP GMD GNF GTQ GYD HKD HNL HRK HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR KMF KPW KRW KWD KYD "
    "KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MXV MYR MZN NAD NGN NIO NOK NPR "
    "NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SLL SOS SRD SSP STN "
    "SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD TZS UAH UGX USD USN UYI UYU UYW UZS VED VES VND VUV WST XAF XCD "
    "XOF XPF YER ZAR ZMW ZWL";

// The currencies whose minor unit is not a hundredth (ISO 4217's table).
struct MinorUnits {
    std::string_view code;
    std::size_t decimals;
};
constexpr MinorUnits unusual_minor_units[] = {
    {"BIF", 0}, {"CLP", 0}, {"DJF", 0}, {"GNF", 0}, {"ISK", 0}, {"JPY", 0}, {"KMF", 0}, {"KRW", 0}, {"PYG", 0},
    {"RWF", 0}, {"UGX", 0}, {"UYI", 0}, {"VND", 0}, {"VUV", 0}, {"XAF", 0}, {"XOF", 0}, {"XPF", 0}, {"BHD", 3},
    {"IQD", 3}, {"JOD", 3}, {"KWD", 3}, {"LYD", 3}, {"OMR", 3}, {"TND", 3}, {"CLF", 4}, {"UYW", 4},
};

// Signs that several currencies share, read by the page's language (see read_price).
enum class Shared : unsigned char { none, dollar, yen, krona, rupee };

// The signs and abbreviations shops write next to an amount; the three-letter codes are found
// apart. Longer forms come before the shorter ones they begin or end with ("US$" before "$").
// Those made of letters count only as whole words.
struct Sign {
    std::string_view text;
    std::string_view code;  // empty for a shared sign
    Shared shared = Shared::none;
};
constexpr Sign currency_signs[] = {
    {"US$", "USD"}, {"CA$", "CAD"}, {"C$", "CAD"}, {"AU$", "AUD"}, {"A$", "AUD"}, {"NZ$", "NZD"}, {"R$", "BRL"},
    {"MX$", "MXN"}, {"HK$", "HKD"}, {"SG$", "SGD"}, {"S$", "SGD"}, {"NT$", "TWD"}, {"$", "", Shared::dollar},
    {"\xC2\xA3", "GBP"},                  // £
    {"\xE2\x82\xAC", "EUR"},              // €
    {"\xC2\xA5", "", Shared::yen},        // ¥
    {"\xEF\xBF\xA5", "", Shared::yen},    // ￥ (full width)
    {"\xE5\x86\x86", "JPY"},              // 円
    {"\xE5\x85\x83", "CNY"},              // 元
    {"\xE2\x82\xB9", "INR"},              // ₹
    {"\xE2\x82\xA8", "", Shared::rupee},  // ₨
    {"\xE2\x82\xBD", "RUB"},              // ₽
    {"\xE2\x82\xA9", "KRW"},              // ₩
    {"\xE2\x82\xBA", "TRY"},              // ₺
    {"\xE2\x82\xAA", "ILS"},              // ₪
    {"\xE2\x82\xAB", "VND"},              // ₫
    {"\xE0\xB8\xBF", "THB"},              // ฿
    {"\xE2\x82\xB1", "PHP"},              // ₱
    {"\xE2\x82\xB4", "UAH"},              // ₴
    {"\xE2\x82\xB8", "KZT"},              // ₸
    {"\xE2\x82\xA6", "NGN"},              // ₦
    {"\xE2\x82\xBC", "AZN"},              // ₼
    {"\xE2\x82\xBE", "GEL"},              // ₾
    {"\xE2\x82\xA1", "CRC"},              // ₡
    {"\xE2\x82\xB2", "PYG"},              // ₲
    {"\xE2\x82\xB5", "GHS"},              // ₵
    {"z\xC5\x82", "PLN"},                 // zł
    {"K\xC4\x8D", "CZK"},                 // Kč
    {"\xD0\xBB\xD0\xB2", "BGN"},          // лв
    {"\xD1\x80\xD1\x83\xD0\xB1", "RUB"},  // руб
    {"\xD0\xB3\xD1\x80\xD0\xBD", "UAH"},  // грн
    {"Ft", "HUF"}, {"lei", "RON"}, {"Lei", "RON"}, {"RMB", "CNY"}, {"RM", "MYR"}, {"Rp", "IDR"}, {"Fr.", "CHF"}, {"Fr", "CHF"},
    {"TL", "TRY"}, {"kn", "HRK"}, {"Rs.", "", Shared::rupee}, {"Rs", "", Shared::rupee},
    {"kr.", "", Shared::krona}, {"kr", "", Shared::krona}, {"Kr", "", Shared::krona},
};

// How a shared sign is read: by the region of the page's language first, then by the language.
struct SharedReading {
    Shared sign;
    std::string_view region_or_language;  // upper case: a region; lower case: a language
    std::string_view code;
};
constexpr SharedReading shared_readings[] = {
    {Shared::dollar, "CA", "CAD"}, {Shared::dollar, "AU", "AUD"}, {Shared::dollar, "NZ", "NZD"},
    {Shared::dollar, "MX", "MXN"}, {Shared::dollar, "SG", "SGD"}, {Shared::dollar, "HK", "HKD"},
    {Shared::dollar, "TW", "TWD"}, {Shared::dollar, "AR", "ARS"}, {Shared::dollar, "CL", "CLP"},
    {Shared::dollar, "CO", "COP"}, {Shared::dollar, "UY", "UYU"}, {Shared::dollar, "JM", "JMD"},
    {Shared::yen, "CN", "CNY"},    {Shared::yen, "zh", "CNY"},    {Shared::krona, "SE", "SEK"},
    {Shared::krona, "sv", "SEK"},  {Shared::krona, "NO", "NOK"},  {Shared::krona, "nb", "NOK"},
    {Shared::krona, "nn", "NOK"},  {Shared::krona, "no", "NOK"},  {Shared::krona, "DK", "DKK"},
    {Shared::krona, "da", "DKK"},  {Shared::krona, "IS", "ISK"},  {Shared::krona, "is", "ISK"},
    {Shared::rupee, "PK", "PKR"},  {Shared::rupee, "ur", "PKR"},  {Shared::rupee, "LK", "LKR"},
    {Shared::rupee, "si", "LKR"},  {Shared::rupee, "NP", "NPR"},  {Shared::rupee, "ne", "NPR"},
};
// What a shared sign is when the language does not say: the dollar and the yen most shops mean;
// "kr" is too evenly shared to guess.
constexpr SharedReading shared_defaults[] = {
    {Shared::dollar, "", "USD"}, {Shared::yen, "", "JPY"}, {Shared::rupee, "", "INR"}};

bool is_known_code(std::string_view code) noexcept
{
    if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return false;
    }
    // The codes are in alphabetical order, four bytes apart: a binary search.
    std::size_t low = 0;
    std::size_t high = (iso_4217_codes.size() + 1) / 4;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const std::string_view known = iso_4217_codes.substr(middle * 4, 3);
        if (known == code) {
            return true;
        }
        if (known < code) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

// The language and region of a BCP 47 tag: "en-CA" gives "en" and "CA", "sv" gives "sv" and "".
std::pair<std::string, std::string> language_and_region(std::string_view tag)
{
    std::string language;
    std::string region;
    std::size_t at = 0;
    while (at < tag.size() && is_ascii_letter(tag[at])) {
        language += ascii_lower(tag[at++]);
    }
    while (at < tag.size()) {
        ++at;  // the separator
        std::string subtag;
        while (at < tag.size() && (is_ascii_letter(tag[at]) || is_ascii_digit(tag[at]))) {
            subtag += tag[at++];
        }
        if (subtag.size() == 2 && is_ascii_letter(subtag[0]) && is_ascii_letter(subtag[1])) {
            region = {static_cast<char>(subtag[0] & ~0x20), static_cast<char>(subtag[1] & ~0x20)};
            break;
        }
    }
    return {language, region};
}

std::string shared_code(Shared sign, std::string_view language_tag)
{
    const auto [language, region] = language_and_region(language_tag);
    for (const std::string_view wanted : {std::string_view{region}, std::string_view{language}}) {
        for (const SharedReading& reading : shared_readings) {
            if (reading.sign == sign && !wanted.empty() && reading.region_or_language == wanted) {
                return std::string{reading.code};
            }
        }
    }
    for (const SharedReading& reading : shared_defaults) {
        if (reading.sign == sign) {
            return std::string{reading.code};
        }
    }
    return {};
}

// A currency sign or code found in a text.
struct Marker {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string code;  // empty for "kr" without a language that says which
    bool shared = false;  // a sign several currencies use
};

// Whether a byte may start a marker: the first byte of a sign, or a capital (a code). A table, as
// a text is looked at byte by byte.
constexpr std::array<bool, 256> may_start_marker = [] {
    std::array<bool, 256> table{};
    for (const Sign& sign : currency_signs) {
        table[static_cast<unsigned char>(sign.text.front())] = true;
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

// The markers of a text, in order.
std::vector<Marker> markers_of(std::string_view text, std::string_view language)
{
    std::vector<Marker> markers;
    for (std::size_t at = 0; at < text.size();) {
        if (!may_start_marker[static_cast<unsigned char>(text[at])]) {
            ++at;
            continue;
        }
        const bool word_start = at == 0 || !is_ascii_letter(text[at - 1]);
        std::size_t length = 0;
        std::string code;
        bool shared = false;
        if (word_start && at + 3 <= text.size() && is_known_code(text.substr(at, 3)) &&
            (at + 3 == text.size() || !is_ascii_letter(text[at + 3]))) {
            length = 3;
            code = std::string{text.substr(at, 3)};
        } else {
            for (const Sign& sign : currency_signs) {
                const bool letters = is_ascii_letter(sign.text.front());
                if (!text.substr(at).starts_with(sign.text) || (letters && !word_start)) {
                    continue;
                }
                const std::size_t end = at + sign.text.size();
                if (letters && end < text.size() && is_ascii_letter(text[end]) && sign.text.back() != '.') {
                    continue;
                }
                length = sign.text.size();
                code = sign.shared == Shared::none ? std::string{sign.code} : shared_code(sign.shared, language);
                shared = sign.shared != Shared::none;
                break;
            }
        }
        if (length == 0) {
            ++at;
            continue;
        }
        markers.push_back({at, at + length, std::move(code), shared});
        at += length;
    }
    return markers;
}

// An amount as written: where it stands, its digit groups and the separators between them.
struct Written {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<std::string_view> groups;
    std::vector<char> separators;  // '.', ',' or ' ' (a blank, a no-break space or an apostrophe)
    bool no_decimals = false;      // ",-" after it
};

// The length of a grouping mark at `at` that only ever groups thousands, 0 for none.
std::size_t grouping_length(std::string_view text, std::size_t at) noexcept
{
    if (text[at] == '\'') {
        return 1;
    }
    if (text.substr(at).starts_with("\xE2\x80\x99")) {
        return 3;  // ’, the typographic apostrophe of Swiss prices
    }
    return space_length(text, at);
}

Written read_written(std::string_view text, std::size_t start)
{
    Written written;
    written.start = start;
    std::size_t at = start;
    const auto digits_from = [&text](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && is_ascii_digit(text[end])) {
            ++end;
        }
        return end;
    };
    std::size_t end = digits_from(at);
    written.groups.push_back(text.substr(at, end - at));
    at = end;
    while (at < text.size()) {
        const char c = text[at];
        if ((c == '.' || c == ',') && at + 1 < text.size() && is_ascii_digit(text[at + 1])) {
            end = digits_from(at + 1);
            written.separators.push_back(c);
            written.groups.push_back(text.substr(at + 1, end - at - 1));
            at = end;
            continue;
        }
        // A blank or an apostrophe groups only when exactly three digits follow it.
        if (const std::size_t mark = grouping_length(text, at); mark > 0 && at + mark < text.size()) {
            end = digits_from(at + mark);
            if (end - (at + mark) == 3 && (end == text.size() || !is_ascii_digit(text[end]))) {
                written.separators.push_back(' ');
                written.groups.push_back(text.substr(at + mark, 3));
                at = end;
                continue;
            }
        }
        break;
    }
    for (const std::string_view dash : {",-"sv, ".-"sv, ",\xE2\x80\x93"sv, ".\xE2\x80\x93"sv, ",\xE2\x80\x94"sv}) {
        if (text.substr(at).starts_with(dash)) {
            written.no_decimals = true;
            at += dash.size();
            break;
        }
    }
    written.end = at;
    return written;
}

// The amount a written number stands for, as digits and a decimal point.
std::optional<std::string> amount_of(const Written& written, PriceForm form)
{
    std::size_t decimal_at = written.separators.size();  // the separator before the decimals
    const std::size_t dots = static_cast<std::size_t>(std::ranges::count(written.separators, '.'));
    const std::size_t commas = static_cast<std::size_t>(std::ranges::count(written.separators, ','));
    const bool grouped_by_blanks = std::ranges::count(written.separators, ' ') > 0;
    if (!written.separators.empty() && written.separators.back() != ' ') {
        const char last = written.separators.back();
        const std::size_t same = last == '.' ? dots : commas;
        const std::size_t other = last == '.' ? commas : dots;
        const std::string_view after = written.groups.back();
        if (same == 1 && (other > 0 || grouped_by_blanks)) {
            decimal_at = written.separators.size() - 1;
        } else if (same == 1) {
            const bool integer_zero = written.groups.size() == 2 && written.groups.front() == "0";
            const bool groups_thousands = after.size() == 3 && !integer_zero &&
                                          !(form == PriceForm::structured && last == '.');
            if (!groups_thousands) {
                decimal_at = written.separators.size() - 1;
            }
        }
    }
    std::string integer;
    for (std::size_t i = 0; i <= decimal_at && i < written.groups.size(); ++i) {
        integer += written.groups[i];
    }
    const std::size_t nonzero = integer.find_first_not_of('0');
    integer = nonzero == std::string::npos ? "0" : integer.substr(nonzero);
    if (integer.size() > 18) {
        return std::nullopt;  // no price; a phone number, an id
    }
    if (decimal_at < written.separators.size() && !written.no_decimals) {
        return integer + "." + std::string{written.groups.back()};
    }
    return integer;
}

// The bytes between a marker and an amount may be blanks and a colon, a few of them.
bool adjacent(std::string_view text, std::size_t from, std::size_t to) noexcept
{
    if (to < from || to - from > 4) {
        return false;
    }
    for (std::size_t at = from; at < to;) {
        if (text[at] == ':') {
            ++at;
        } else if (const std::size_t space = space_length(text, at); space > 0) {
            at += space;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Money> read_price(std::string_view text, PriceForm form, std::string_view language)
{
    // Pages do not write prices in texts of this size; a longer text is a description.
    constexpr std::size_t price_text_limit = 256;
    if (text.size() > price_text_limit) {
        text = text.substr(0, price_text_limit);
    }
    std::vector<Written> amounts;
    for (std::size_t at = 0; at < text.size() && amounts.size() < 8;) {
        if (!is_ascii_digit(text[at])) {
            ++at;
            continue;
        }
        Written written = read_written(text, at);
        at = written.end;
        if (at < text.size() && text[at] == '%') {
            continue;  // a discount, not a price
        }
        amounts.push_back(std::move(written));
    }
    if (amounts.empty()) {
        return std::nullopt;
    }
    const std::vector<Marker> markers = markers_of(text, language);
    const Written* chosen = &amounts.front();
    const Marker* marker = nullptr;
    for (const Written& written : amounts) {
        for (const Marker& candidate : markers) {
            if (adjacent(text, candidate.end, written.start) || adjacent(text, written.end, candidate.start)) {
                // A shared sign gives way to a code or a sign of one currency on the amount's
                // other side: "$60.00 CAD".
                if (marker == nullptr || (marker->shared && !candidate.shared)) {
                    chosen = &written;
                    marker = &candidate;
                }
            }
        }
        if (marker != nullptr) {
            break;
        }
    }
    std::optional<std::string> amount = amount_of(*chosen, form);
    if (!amount) {
        return std::nullopt;
    }
    return Money{std::move(*amount), marker != nullptr ? marker->code : std::string{}, marker != nullptr && marker->shared};
}

bool is_written_number(std::string_view text) noexcept
{
    text = trim(text, ascii_white_space);
    if (text.starts_with('-') || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const auto digits = [&text](auto is_digit) {
        std::size_t count = 0;
        while (count < text.size() && is_digit(text[count])) {
            ++count;
        }
        text.remove_prefix(count);
        return count;
    };
    const auto decimal = [](char c) { return is_ascii_digit(c); };
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        return digits([](char c) { return hex_digit_value(c) >= 0; }) > 0 && text.empty();
    }
    std::size_t mantissa = digits(decimal);
    if (text.starts_with('.')) {
        text.remove_prefix(1);
        mantissa += digits(decimal);
    }
    if (mantissa == 0) {
        return false;
    }
    if (text.starts_with('e') || text.starts_with('E')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            text.remove_prefix(1);
        }
        if (digits(decimal) == 0) {
            return false;
        }
    }
    return text.empty();
}

std::optional<std::string> number_amount(std::string_view written)
{
    written = trim(written, ascii_white_space);
    if (written.starts_with('+')) {
        written.remove_prefix(1);
    }
    double value = 0;
    const char* end = written.data() + written.size();
    const auto [stop, error] = std::from_chars(written.data(), end, value, std::chars_format::general);
    // Out of a double's range is outside the limits either way.
    if (error != std::errc{} || stop != end || !std::isfinite(value) || value < 0 || value > price_limits.largest ||
        (value != 0 && value < price_limits.smallest)) {
        return std::nullopt;
    }
    // The digits as written, the decimal point moved by the exponent.
    const std::size_t exponent_at = std::min(written.find_first_of("eE"), written.size());
    const std::size_t sign = written.starts_with('-') ? 1 : 0;
    const std::string_view mantissa = written.substr(sign, exponent_at - sign);
    const std::size_t point_at = std::min(mantissa.find('.'), mantissa.size());
    std::string digits{mantissa.substr(0, point_at)};
    if (point_at < mantissa.size()) {
        digits += mantissa.substr(point_at + 1);
    }
    long exponent = 0;
    if (exponent_at < written.size()) {
        if (value == 0) {
            return "0";
        }
        std::string_view power = written.substr(exponent_at + 1);
        power.remove_prefix(power.starts_with('+') ? 1 : 0);
        std::from_chars(power.data(), power.data() + power.size(), exponent);
    }
    // Within the limits the point moves by less than the number of digits plus 16 places.
    const long point = static_cast<long>(point_at) + exponent;
    std::string integer;
    std::string decimals;
    if (point <= 0) {
        decimals = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        integer = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        integer = digits.substr(0, static_cast<std::size_t>(point));
        decimals = digits.substr(static_cast<std::size_t>(point));
    }
    const std::size_t significant = integer.find_first_not_of('0');
    integer = significant == std::string::npos ? "0" : integer.substr(significant);
    return decimals.empty() ? integer : integer + "." + decimals;
}

std::optional<std::string> currency_code(std::string_view text)
{
    text = trim(text, ascii_white_space);
    if (text.size() != 3) {
        return std::nullopt;
    }
    std::string code;
    for (const char c : text) {
        code += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (!is_known_code(code)) {
        return std::nullopt;
    }
    return code;
}

std::string with_minor_units(std::string amount, std::string_view currency)
{
    if (!is_known_code(currency)) {
        return amount;
    }
    std::size_t decimals = 2;
    for (const MinorUnits& unusual : unusual_minor_units) {
        if (unusual.code == currency) {
            decimals = unusual.decimals;
        }
    }
    const std::size_t point = amount.find('.');
    const std::size_t written = point == std::string::npos ? 0 : amount.size() - point - 1;
    if (written >= decimals) {
        return amount;
    }
    if (point == std::string::npos) {
        amount += '.';
    }
    amount.append(decimals - written, '0');
    return amount;
}

namespace {

// Where the last price starts when the text is nothing but prices run together, each a currency
// marker then an amount, blanks allowed between; std::nullopt for any other text (a range's dash,
// a label, an amount without its marker, a single price).
std::optional<std::size_t> last_of_prices_run_together(std::string_view text, std::string_view language)
{
    const std::vector<Marker> markers = markers_of(text, language);
    const auto skip_blanks = [&text](std::size_t at) {
        while (at < text.size()) {
            const std::size_t space = space_length(text, at);
            if (space == 0) {
                break;
            }
            at += space;
        }
        return at;
    };
    std::size_t count = 0;
    std::size_t last = 0;
    std::size_t next_marker = 0;
    for (std::size_t at = skip_blanks(0); at < text.size(); at = skip_blanks(at)) {
        if (next_marker == markers.size() || markers[next_marker].start != at) {
            return std::nullopt;
        }
        last = at;
        at = skip_blanks(markers[next_marker++].end);
        if (at == text.size() || !is_ascii_digit(text[at])) {
            return std::nullopt;
        }
        at = read_written(text, at).end;
        ++count;
    }
    if (count < 2) {
        return std::nullopt;
    }
    return last;
}

// The amount without the zeros that follow its second decimal.
std::string without_trailing_zeros(std::string amount)
{
    const std::size_t point = amount.find('.');
    if (point == std::string::npos) {
        return amount;
    }
    std::size_t end = amount.size();
    while (end > point + 3 && amount[end - 1] == '0') {
        --end;
    }
    amount.erase(end);
    return amount;
}

}  // namespace

std::optional<Money> read_markup_price(std::string_view text, PriceForm form, std::string_view language)
{
    if (const auto last = last_of_prices_run_together(text.substr(0, std::min<std::size_t>(text.size(), 256)), language)) {
        text.remove_prefix(*last);
    }
    std::optional<Money> money = read_price(text, form, language);
    if (money) {
        money->amount = without_trailing_zeros(std::move(money->amount));
    }
    return money;
}

bool same_amount(std::string_view a, std::string_view b)
{
    const auto bare = [](std::string_view amount) {
        if (amount.find('.') != std::string_view::npos) {
            amount = trim_end(amount, "0");
            amount = trim_end(amount, ".");
        }
        return amount;
    };
    return bare(a) == bare(b);
}
