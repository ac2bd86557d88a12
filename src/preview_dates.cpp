/*
 * Finds the date a page's markup gives for its text and returns it as ISO 8601 text.
 * markup_published tries its sources in order of trust: dated microdata, then abbr elements, then
 * the elements around the headline, first by their datetime attribute and then by their wording.
 * Attribute values go straight to iso_8601_date; wording goes through date_in_words, which splits
 * it into words, looks for a month name with numbers beside it and builds a date that
 * iso_8601_date checks as well. That function is thus the one gate that every returned date
 * passes. No state is kept between calls.
 */
#include "preview_dates.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ascii.h"
#include "headline_region.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

// English month names as bylines write them: in full, in three letters, and "Sept".
struct MonthName {
    std::string_view name;
    int month;
};
constexpr MonthName month_names[] = {
    {"january", 1}, {"february", 2}, {"march", 3},     {"april", 4},    {"may", 5},      {"june", 6},
    {"july", 7},    {"august", 8},   {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
    {"jan", 1},     {"feb", 2},      {"mar", 3},       {"apr", 4},      {"jun", 6},      {"jul", 7},
    {"aug", 8},     {"sep", 9},      {"sept", 9},      {"oct", 10},     {"nov", 11},     {"dec", 12}};
// What follows a day's number in English ("3rd", "20th").
constexpr std::string_view ordinal_suffixes[] = {"st", "nd", "rd", "th"};
// The years a byline's date can have: a four-digit number outside them is a count or a price.
constexpr int min_byline_year = 1900;
constexpr int max_byline_year = 2199;

// The classes and ids of the elements that hold a byline's date, and those that say when the text
// was updated (its modification, which is not its publication).
constexpr std::string_view date_element_words[] = {"date", "byline", "posted", "published", "dateline",
                                                   "timestamp", "entry-meta", "post-meta", "article-meta", "pubdate"};
constexpr std::string_view updated_words[] = {"updated", "modified", "revised"};
// A byline's text is short; a longer one is a paragraph that mentions a date.
constexpr std::size_t max_byline_date_text = 200;

// A run of letters or a run of digits. The text is a view into the string given to words_of, so
// that string must outlive the words.
struct Word {
    std::string_view text;
    bool digits;
};

// Cuts the text where letters, digits and other characters meet, and drops the others, so
// punctuation and spacing don't matter later: "Sept. 3rd, 2021 at 5pm" gives Sept, 3, 2021, at, 5,
// pm, and "20May2019" gives 20, May, 2019.
std::vector<Word> words_of(std::string_view text)
{
    std::vector<Word> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_ascii_letter(text[at]) && !is_ascii_digit(text[at])) {
            ++at;
            continue;
        }
        const bool digits = is_ascii_digit(text[at]);
        std::size_t end = at;
        while (end < text.size() && (digits ? is_ascii_digit(text[end]) : is_ascii_letter(text[end]))) {
            ++end;
        }
        // "20th": the number, its ordinal suffix skipped.
        if (digits) {
            for (const std::string_view suffix : ordinal_suffixes) {
                // The suffix counts only when no letter follows it, so a number run together with
                // a longer word that begins with "st" or "th" keeps that word whole. The size test
                // comes first to keep the index within the text.
                if (end + suffix.size() <= text.size() && iequals(text.substr(end, suffix.size()), suffix) &&
                    (end + suffix.size() == text.size() || !is_ascii_letter(text[end + suffix.size()]))) {
                    words.push_back({text.substr(at, end - at), true});
                    at = end + suffix.size();
                    // Leaves both loops at once, past the plain push below, which would add the
                    // number a second time and move back to before the suffix.
                    goto next;
                }
            }
        }
        words.push_back({text.substr(at, end - at), digits});
        at = end;
    next:;
    }
    return words;
}

// Compares the whole word, so "Mayor" is no month. "May" as a verb does pass here; date_in_words
// drops it for want of numbers beside it.
std::optional<int> month_of(const Word& word)
{
    if (word.digits) {
        return std::nullopt;
    }
    for (const MonthName& known : month_names) {
        if (iequals(word.text, known.name)) {
            return known.month;
        }
    }
    return std::nullopt;
}

// The digit counts tell a day (1 to 2) from a year (4), and the upper limit also keeps the sum
// within an int, so a caller should not pass a large one.
std::optional<int> number_of(const Word& word, std::size_t min_digits, std::size_t max_digits)
{
    if (!word.digits || word.text.size() < min_digits || word.text.size() > max_digits) {
        return std::nullopt;
    }
    int number = 0;
    for (const char c : word.text) {
        number = number * 10 + (c - '0');
    }
    return number;
}

// Writes the three numbers into a fixed YYYY-MM-DD text: 2019, 5, 20 becomes "2019-05-20". The
// month must be 1 to 12, as month_of gives it, and the day at most two digits, since put keeps
// just the lowest digits of a wider value.
std::optional<std::string> iso_date(int year, int month, int day)
{
    if (year < min_byline_year || year > max_byline_year || day < 1) {
        return std::nullopt;
    }
    std::string text(10, '0');
    const auto put = [&text](std::size_t at, int value, int width) {
        // Fills the field from its last digit backwards, so a short value gets leading zeros: 5 in
        // width 2 becomes "05".
        for (int i = width - 1; i >= 0; --i) {
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    return iso_8601_date(text);  // checks the day against its month
}

// The first date an element's attribute holds in ISO 8601.
std::optional<std::string> attribute_date(const xmlNode* element, std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names) {
        if (const auto value = attribute(element, name)) {
            // A value that is present but no ISO 8601 date does not end the search; the next name
            // is tried.
            if (auto date = iso_8601_date(*value)) {
                return date;
            }
        }
    }
    return std::nullopt;
}

bool says_updated(const xmlNode* element)
{
    const std::string_view prop = attribute(element, "itemprop").value_or("");
    return names_any(element, updated_words) || icontains(prop, "dateModified");
}

// Compares whole class names, split at white space, so "unpublished" does not count as
// "published".
bool has_class_word(const xmlNode* element, std::string_view word)
{
    const std::string_view classes = attribute(element, "class").value_or("");
    std::size_t at = 0;
    while (at < classes.size()) {
        // Without a further blank the search gives npos; the minimum turns that into the end of
        // the text, so that the step past it ends the loop.
        const std::size_t end = std::min(classes.find_first_of(ascii_white_space, at), classes.size());
        if (iequals(classes.substr(at, end - at), word)) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Also the bounds check for number_at: false when the text ends before the last digit wanted.
bool digits_at(std::string_view text, std::size_t at, std::size_t count) noexcept
{
    if (at + count > text.size()) {
        return false;
    }
    return std::ranges::all_of(text.substr(at, count), [](char c) { return c >= '0' && c <= '9'; });
}

// Call only after digits_at has accepted the same range. A start beyond the text would make substr
// throw, which in a noexcept function ends the program, and other characters would give a
// meaningless number.
int number_at(std::string_view text, std::size_t at, std::size_t count) noexcept
{
    int number = 0;
    for (const char c : text.substr(at, count)) {
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace

std::optional<std::string> date_in_words(std::string_view text)
{
    const std::vector<Word> words = words_of(text);
    // A month whose neighbours make no valid date is passed over and the search goes on, so "May
    // 32, 2019" does not hide a good date later in the text.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto month = month_of(words[i]);
        if (!month) {
            continue;
        }
        // "May 20, 2019"
        if (i + 2 < words.size()) {
            const auto day = number_of(words[i + 1], 1, 2);
            const auto year = number_of(words[i + 2], 4, 4);
            if (day && year) {
                if (auto date = iso_date(*year, *month, *day)) {
                    return date;
                }
            }
        }
        // "20 May 2019"
        if (i >= 1 && i + 1 < words.size()) {
            // In "20 May 2019" the month-first attempt above has already failed, as 2019 has too
            // many digits for a day.
            const auto day = number_of(words[i - 1], 1, 2);
            const auto year = number_of(words[i + 1], 4, 4);
            if (day && year) {
                if (auto date = iso_date(*year, *month, *day)) {
                    return date;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> markup_published(const Document& document, const PageMetadata& metadata)
{
    // A page's own dated elements: the one date they give. Several different dates are a list's,
    // each its post's.
    std::vector<std::string> dates;
    // Dates are gathered rather than returned at once, because whether they agree can be told only
    // after the last one.
    for (const std::size_t at : metadata.microdata_elements) {
        const xmlNode* element = document.elements[at];
        const std::string_view prop = attribute(element, "itemprop").value_or("");
        if (icontains(prop, "datePublished") && !in_others_text(element)) {
            if (auto date = attribute_date(element, {"content", "datetime"})) {
                dates.push_back(std::move(*date));
            }
        }
    }
    // The abbr elements count only when the microdata gave no valid date, so the two sources are
    // never mixed.
    if (dates.empty()) {
        for (std::size_t at = next_named(document, ElementName::abbr, 0); at < document.elements.size();
             at = next_named(document, ElementName::abbr, at + 1)) {
            const xmlNode* element = document.elements[at];
            if (has_class_word(element, "published") && !in_others_text(element)) {
                if (auto date = attribute_date(element, {"title"})) {
                    dates.push_back(std::move(*date));
                }
            }
        }
    }
    if (!dates.empty()) {
        // The texts are compared as they stand, so "2019-05-20" and "2019-05-20T10:00" count as
        // different. Differing dates end the search here with no date; the headline's surroundings
        // are not asked.
        const bool one = std::ranges::all_of(dates, [&dates](const std::string& date) { return date == dates.front(); });
        return one ? std::optional<std::string>{dates.front()} : std::nullopt;
    }
    const auto region = headline_region(document, metadata);
    // This pass runs over the whole region before any wording is read, so a datetime attribute
    // wins even over a written date that stands earlier.
    for (const xmlNode* element : region) {
        if (is_element(element, "time") && !says_updated(element) && !in_others_text(element)) {
            if (auto date = attribute_date(element, {"datetime"})) {
                return date;
            }
        }
    }
    for (const xmlNode* element : region) {
        // Time elements come up again here for their text, as their datetime may be absent or no
        // ISO 8601 date.
        if (!(is_element(element, "time") || names_any(element, date_element_words)) || says_updated(element) ||
            in_others_text(element)) {
            continue;
        }
        const auto text = get_node_content(element);
        if (text && text->size() <= max_byline_date_text) {
            if (auto date = date_in_words(*text)) {
                return date;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> iso_8601_date(std::string_view written)
{
    const std::string_view text = trim(written, ascii_white_space);
    // The length test must stand before the fixed positions 4 and 7 are read, since the first test
    // vouches for four characters only.
    if (!digits_at(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
        !digits_at(text, 8, 2)) {
        return std::nullopt;
    }
    const int year = number_at(text, 0, 4);
    const int month = number_at(text, 5, 2);
    const int day = number_at(text, 8, 2);
    constexpr std::array<int, 12> month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month's range is tested first because it becomes the array index. The table gives
    // February 29 days, and the last test takes that day away outside leap years: 1900-02-29 is
    // refused, 2000-02-29 is kept.
    if (month < 1 || month > 12 || day < 1 || day > month_days[static_cast<std::size_t>(month - 1)] ||
        (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    std::string date{text.substr(0, 10)};
    std::size_t at = 10;
    if (at == text.size()) {
        return date;
    }
    if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') {
        return std::nullopt;
    }
    ++at;
    // With the date's ten characters and the separator passed, the hour starts at 11, the colon is
    // at 13 and the minutes at 14. A date followed by a separator alone is refused.
    if (!digits_at(text, at, 2) || at + 2 >= text.size() || text[at + 2] != ':' || !digits_at(text, at + 3, 2)) {
        return std::nullopt;
    }
    if (number_at(text, at, 2) > 23 || number_at(text, at + 3, 2) > 59) {
        return std::nullopt;
    }
    std::size_t end = at + 5;
    if (end < text.size() && text[end] == ':') {
        // Seconds may be 60, for a leap second.
        if (!digits_at(text, end + 1, 2) || number_at(text, end + 1, 2) > 60) {
            return std::nullopt;
        }
        end += 3;
        if (end < text.size() && (text[end] == '.' || text[end] == ',')) {
            std::size_t digits = end + 1;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
                ++digits;
            }
            // A point or comma with no digit after it is refused.
            if (digits == end + 1) {
                return std::nullopt;
            }
            end = digits;
        }
    }
    date += 'T';
    date += text.substr(at, end - at);
    // Whatever is left must be a zone in full, so trailing words, or a blank before the offset,
    // make the whole text no date.
    const std::string_view zone = text.substr(end);
    if (zone.empty()) {
        return date;
    }
    if (zone == "Z" || zone == "z") {
        return date + "Z";
    }
    const bool sign = zone.front() == '+' || zone.front() == '-';
    const bool hours = sign && digits_at(zone, 1, 2) && number_at(zone, 1, 2) <= 23;
    // By length: "+05" is 3, "+0530" is 5 and "+05:30" is 6. Testing the size first keeps the read
    // of the colon within the text.
    const bool valid_zone =
        hours && (zone.size() == 3 ||
                  (zone.size() == 6 && zone[3] == ':' && digits_at(zone, 4, 2) && number_at(zone, 4, 2) <= 59) ||
                  (zone.size() == 5 && digits_at(zone, 3, 2) && number_at(zone, 3, 2) <= 59));
    if (!valid_zone) {
        return std::nullopt;
    }
    return date + std::string{zone};
}
